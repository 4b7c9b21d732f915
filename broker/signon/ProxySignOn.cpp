// The single sign-on: each authentication proxy that the server names is asked in turn for a
// token, with a wait window and a ten-second limit; a token signs the user on without the sign-on
// window, and an account that is not mapped yet can be mapped at the next sign-on with codes.
//
// Each request has its own state, shared by the main thread and the worker that asks the proxy:
// a worker that is abandoned (time limit, Cancel) writes only into its own state, which the main
// thread no longer reads, and its connection is cut so that it ends soon.

#include "broker/config/ServerList.h"
#include "broker/core/Login.h"
#include "broker/core/RPCBroker.h"
#include "broker/core/SignOnCalls.h"
#include "broker/signon/AuthProxy.h"
#include "broker/signon/ProxyWindows.h"
#include "broker/signon/SingleSignOn.h"
#include "platform/Context.h"
#include "platform/SecretText.h"
#include "platform/TextList.h"
#include "platform/Ui.h"
#include "platform/qt/QtUi.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <arpa/inet.h>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace orvek {

namespace {

constexpr std::chrono::seconds kWait{10};

struct ProxyRequest {
    explicit ProxyRequest(std::string presetText) : result(std::move(presetText)) {}
    ~ProxyRequest() { WipeText(result); }
    ProxyRequest(const ProxyRequest&) = delete;
    ProxyRequest& operator=(const ProxyRequest&) = delete;

    TAPi api; // owned here, so an abandoned worker never uses a freed object
    std::mutex mutex;
    std::string result; // the request's ProxyResultText
    bool workerRunning = false;
    bool finished = false;
    bool abandoned = false;
    bool waitWindowShown = false;
    // Main thread only: the window or the quiet wait that the worker's end closes.
    QPointer<TfrmTimer> window;
    QEventLoop* quietWait = nullptr;

    // Marks a worker that still runs as abandoned and cuts its connection.
    void Abandon() {
        std::lock_guard lock(mutex);
        if (workerRunning) { // cleared by the worker once it has finished
            abandoned = true;
            workerRunning = false;
            api.Cut();
        }
    }
};

void ShowWaitWindow(const std::shared_ptr<ProxyRequest>& request, TShowErrorMsgs show) {
    if (show == semQuiet) {
        // No window, but the same ten seconds for the worker's answer.
        QEventLoop wait;
        {
            std::lock_guard lock(request->mutex);
            if (!request->workerRunning)
                return;
        }
        request->quietWait = &wait;
        QTimer::singleShot(ProgramClock().LastingMs(kWait), &wait, &QEventLoop::quit);
        wait.exec();
        request->quietWait = nullptr; // the caller abandons a worker that still runs
        return;
    }
    TfrmTimer window(ui::BoxOwner());
    window.SetServer(request->api.APServer());
    window.OnTimeLimit = [request] { request->Abandon(); };
    request->window = &window;
    bool finished;
    {
        std::lock_guard lock(request->mutex);
        finished = request->finished;
    }
    if (finished) // the worker was quicker than the window
        QTimer::singleShot(0, &window, [&window] { window.HandleTimeLimit(); });
    window.exec();
    request->window = nullptr;
}

// The worker: the one request to the proxy.
void AskProxy(std::shared_ptr<ProxyRequest> request) {
    std::string answer;
    try {
        answer = request->api.FetchProxyToken();
    } catch (const std::exception& e) {
        answer = std::string("-1^") + e.what();
    }
    bool closeWindow = false;
    {
        std::lock_guard lock(request->mutex);
        if (!request->abandoned) {
            request->result = std::move(answer);
            request->finished = true;
        }
        request->workerRunning = false;
        closeWindow = request->waitWindowShown;
    }
    WipeText(answer);
    if (closeWindow)
        QMetaObject::invokeMethod(
            qApp,
            [request] {
                if (request->window)
                    request->window->HandleTimeLimit();
                else if (request->quietWait)
                    request->quietWait->quit();
            },
            Qt::QueuedConnection);
}

// One proxy: the timer thread has the main thread show the wait window while the worker asks.
// The result text once the wait has ended.
std::string AskOneProxy(const std::shared_ptr<ProxyRequest>& request, TShowErrorMsgs show) {
    {
        std::lock_guard lock(request->mutex);
        request->workerRunning = true;
    }
    QEventLoop waitForTimer;
    std::thread timer([request, show, &waitForTimer] {
        {
            std::lock_guard lock(request->mutex);
            request->waitWindowShown = true;
        }
        QMetaObject::invokeMethod(
            qApp, [request, show] { ShowWaitWindow(request, show); }, Qt::BlockingQueuedConnection);
        {
            std::lock_guard lock(request->mutex);
            request->waitWindowShown = false;
        }
        QMetaObject::invokeMethod(&waitForTimer, &QEventLoop::quit, Qt::QueuedConnection);
    });
    std::thread(AskProxy, request).detach();
    waitForTimer.exec();
    timer.join();

    request->Abandon();
    std::lock_guard lock(request->mutex);
    return request->result;
}

bool IsAddress(const std::string& text) {
    in_addr address{};
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

void AddProxyError(const std::string& text) {
    if (TextList* errors = ProxyErrorList())
        errors->Add(text);
}

void ClearProxyErrors() {
    if (TextList* errors = ProxyErrorList())
        errors->Clear();
}

} // namespace

bool SignOnWithToken(TRPCBroker& broker, const std::string& token) {
    broker.SetClearParameters(true);
    broker.SetClearResults(true);
    std::optional<TokenSetup> setup;
    try {
        setup.emplace(SignOnCalls(broker).SetUpWithToken(token));
    } catch (const std::exception& e) {
        throw EAuthProxyException("Error authenticating with token to Orvek server " +
                                  broker.Server() + " at port " +
                                  std::to_string(broker.ListenerPort()) + " - " + e.what());
    }
    if (!setup->Accepted()) {
        broker.SetConnected(false);
        throw EAuthProxyException("Signon Setup via Proxy failed - token not accepted");
    }
    broker.SetClearParameters(true);
    broker.SetClearResults(true);
    const SignOnDetails details = SignOnCalls(broker).GetSignOnDetails();
    if (details.Established())
        return true;
    const std::string reason = details.Reason();
    broker.SetConnected(false);
    throw EAuthProxyException("Signon Setup via Proxy to system " + broker.Server() + " failed - " +
                              reason + " - Error establishing environment");
}

bool TryProxySignOn(TRPCBroker& broker, std::vector<std::string> proxies) {
    bool result = false;
    std::string current;

    if (!proxies.empty()) {
        const std::string address = ResolveAddress(broker.Server());
        if (!IsAddress(address)) {
            // A status text in place of an address would go to the proxy as the server's.
            AddProxyError("The address of the server " + broker.Server() + " could not be found (" +
                          address + "); no proxy was asked.");
            proxies.clear();
        }
        for (const std::string& name : proxies) {
            try {
                current.clear();
                auto request = std::make_shared<ProxyRequest>(
                    "-1^Unable to get response from AuthenicationProxy Server " + name +
                    " before timeout.");
                request->api.SetAPServer(name);
                request->api.ServerAddress = address;
                request->api.Port = broker.ListenerPort();
                try {
                    current = AskOneProxy(request, broker.ShowErrorMsgs());
                } catch (const std::exception& e) {
                    AddProxyError(e.what()); // the threads could not be started
                    continue;
                }
                if (ProxyAnswerStatus(current) >= 0) {
                    ClearProxyErrors();
                    break;
                }
                AddProxyError(current);
            } catch (const std::exception& e) {
                AddProxyError(e.what());
            }
        }
    }

    if (current.empty())
        return false;
    try {
        const int status = ProxyAnswerStatus(current);
        std::string token = ProxyAnswerToken(current);
        const std::string account = ProxyAnswerAccount(current);
        WipeText(current);
        if (status == 0) {
            try {
                result = SignOnWithToken(broker, token);
            } catch (...) {
                WipeText(token);
                throw;
            }
        } else if (status == 1 && broker.ShowErrorMsgs() != semQuiet) {
            TfrmConfirmMapping window(ui::BoxOwner());
            window.lblNTName->setText(ToQString(account));
            if (window.exec() == QDialog::Accepted)
                SetPendingMappingToken(token);
        }
        WipeText(token);
    } catch (const std::exception& e) {
        if (broker.ShowErrorMsgs() != semQuiet)
            ui::ShowMessage(std::string("Error Encountered during ESSO Signon: ") + e.what());
        result = false;
    }
    return result;
}

} // namespace orvek
