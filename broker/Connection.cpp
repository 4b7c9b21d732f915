#include "broker/Connection.h"

#include "broker/RPCBroker.h"
#include "broker/SignOnProcs.h"
#include "broker/SignOnUi.h"
#include "broker/config/Registry.h"
#include "broker/wire/BrokerError.h"
#include "broker/wire/Exchange.h"
#include "broker/wire/Link.h"
#include "broker/wire/Pieces.h"
#include "broker/wire/TransportState.h"
#include "platform/Drives.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "platform/Ui.h"

#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <memory>
#include <new>
#include <thread>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvek {

namespace {

std::unique_ptr<std::vector<TBrokerConnection>> g_connections;

void StartClientAgentFromRegistry() {
    const std::string folder = RegistryRead(HKEY_LOCAL_MACHINE, kBrokerKey, "BrokerDr");
    const std::string program = ClientAgentPath(folder);
    if (!program.empty())
        StartClientAgent(program, ssShowNoActivate); // nothing depends on the agent
}

} // namespace

// ----- BrokerConnections -----

const std::vector<TBrokerConnection>* BrokerConnections() {
    return g_connections.get();
}

std::string ConnectionKey(const TRPCBroker& broker) {
    return broker.Server() + ":" + std::to_string(broker.ListenerPort());
}

void StoreConnection(TRPCBroker& broker) {
    if (!g_connections) {
        try {
            g_connections = std::make_unique<std::vector<TBrokerConnection>>();
        } catch (const std::bad_alloc&) {
            RaiseBrokerError("store connection", kErrConnectionsList);
        }
    }
    std::string key = ConnectionKey(broker);
    // Sorted without regard to case; an equal key goes after those already entered.
    const auto at = std::upper_bound(
        g_connections->begin(), g_connections->end(), key,
        [](const std::string& k, const TBrokerConnection& e) { return CompareText(k, e.Key) < 0; });
    g_connections->insert(at, TBrokerConnection{std::move(key), &broker});
}

bool RemoveConnection(TRPCBroker& broker) {
    if (!g_connections)
        return false;
    auto& list = *g_connections;
    std::string key = ConnectionKey(broker);
    const auto own = std::find_if(list.begin(), list.end(),
                                  [&](const TBrokerConnection& e) { return e.Broker == &broker; });
    if (own != list.end()) {
        key = own->Key; // the key it was stored under, whatever the broker holds now
        list.erase(own);
    }
    // Another broker under the same key keeps the link open only when it is the same link: two
    // brokers that opened links of their own each close theirs.
    const bool stillUsed = std::any_of(list.begin(), list.end(), [&](const TBrokerConnection& e) {
        return SameText(e.Key, key) && e.Broker->LinkSocket() == broker.LinkSocket();
    });
    if (list.empty())
        g_connections.reset();
    return stillUsed;
}

// ----- SetConnected -----

void TRPCBroker::SetConnected(bool value) {
    lastErrorText_.clear();
    logIn_->SetFailureText("");
    if (value == connected_ || loading_)
        return;
    if (!value) {
        connected_ = false;
        keepAliveTimer_->stop();
        if (!RemoveConnection(*this)) {
            CloseLink(linkSocket_);
            linkSocket_ = sock::kNoSocket;
        }
        return;
    }
    if (connecting_)
        return; // a sign-on step's call: it runs on the link being set up

    connecting_ = true;
    contextLinkLost_ = false;
    bool openedLink = false;
    bool stored = false;
    // A failed connect leaves nothing behind: the link it opened is closed (whatever failed),
    // its entry in BrokerConnections is taken out, and the broker is disconnected.
    const auto abandon = [&] {
        keepAliveTimer_->stop();
        if (stored)
            RemoveConnection(*this);
        if (openedLink)
            CloseLink(linkSocket_);
        linkSocket_ = sock::kNoSocket;
        connected_ = false;
        connecting_ = false;
        contextLinkLost_ = false;
    };
    try {
        if (linkSocket_ != sock::kNoSocket) {
            // Handed an open link (the temporary broker of CreateContext): no agent, no link, no
            // sign-on.
            StoreConnection(*this);
            stored = true;
            keepAliveTimer_->start();
        } else {
            StartClientAgentFromRegistry();
            linkSocket_ = OpenLink(debugMode_, server_, listenerPort_, timeLimit_);
            openedLink = true;
            PerformSignOn(*this);
            keepAliveTimer_->start();
            StoreConnection(*this);
            stored = true;
            CreateContext("");
            if (contextLinkLost_) {
                // The empty context lost the link and its error was kept quietly: the connect
                // ends disconnected, with that error's text.
                const std::string text = lastErrorText_;
                abandon();
                lastErrorText_ = text;
                return;
            }
        }
        connected_ = true;
        connecting_ = false;
    } catch (const EBrokerError& e) {
        abandon();
        RouteError(e);
    } catch (...) {
        abandon();
        throw;
    }
}

// ----- PerformSignOn -----

void PerformSignOn(TRPCBroker& broker) {
    TParams keptParam;
    keptParam.Assign(broker.Param());
    const std::string keptProcedure = broker.RemoteProcedure();
    const std::string keptVersion = broker.RpcVersion();
    const bool keptClearParameters = broker.ClearParameters();
    const bool keptClearResults = broker.ClearResults();
    const bool keptKernelLogIn = broker.KernelLogIn();
    TOrvekLogin* const keptLogIn = &broker.LogIn();
    const auto restore = [&] {
        broker.SetClearParameters(keptClearParameters);
        broker.SetClearResults(keptClearResults);
        broker.Param().Assign(keptParam);
        broker.SetRemoteProcedure(keptProcedure);
        broker.SetRpcVersion(keptVersion);
        broker.SetKernelLogIn(keptKernelLogIn);
        broker.SetLogIn(keptLogIn);
        broker.Results().Clear(); // the sign-on replies do not stay
    };

    // Every sign-on call starts with no parameters, and its reply replaces the one before.
    broker.SetClearParameters(true);
    broker.SetClearResults(true);

    bool completed = false;
    try {
        if (!broker.SignOnCodes().empty()) {
            TOrvekLogin& login = broker.LogIn();
            // Pieces 1 and 2 cut at ";", taken straight from the codes without a copy.
            const std::string_view codes = broker.SignOnCodes().view();
            const std::size_t first = codes.find(';');
            login.SetAccessCode(codes.substr(0, first));
            if (first == std::string_view::npos) {
                login.SetVerifyCode({});
            } else {
                const std::string_view rest = codes.substr(first + 1);
                login.SetVerifyCode(rest.substr(0, rest.find(';')));
            }
            login.SetMode(lmAVCodes);
            broker.SetKernelLogIn(false);
        }

        if (broker.KernelLogIn()) {
            SignOnUi* ui = CurrentSignOnUi();
            std::unique_ptr<SignOnWindowSession> window =
                ui ? ui->CreateSignOnWindow(broker) : nullptr;
            try {
                completed = window && window->Run();
                if (completed) {
                    LoadBrokerInfo(broker);
                    if (!PromptDivisionChoice(broker)) {
                        completed = false;
                        broker.LogIn().SetFailureText("Failed to select Division");
                    }
                }
            } catch (...) {
                window.reset();
                BringApplicationToFront();
                throw;
            }
            window.reset();
            BringApplicationToFront();
        } else {
            completed = SignOnWithoutWindow(broker);
        }

        if (!completed) {
            // Raises 20004 unless the host handles the failure itself.
            broker.LogIn().SignOnFailed();
            // As every failed connect does: this link and its start of the socket layer are
            // released.
            CloseLink(broker.LinkSocket());
            broker.SetLinkSocket(sock::kNoSocket); // closed: never closed twice
        }
    } catch (...) {
        restore();
        throw;
    }
    restore();
    if (!completed)
        RaiseBrokerError("", kErrSignonNotCompleted);
}

// ----- LoadBrokerInfo -----

int KeepAliveIntervalFor(long long serverValue) {
    const long long ms = serverValue * kKeepAliveFactorMs;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void LoadBrokerInfo(TRPCBroker& broker) {
    LoadUserInfo(broker);
    try {
        broker.SetRemoteProcedure("HVN GET BROKER INFO");
        broker.CallProcedure();
        if (broker.Results().Count() > 0) {
            const long long value = StrToInt(broker.Results()[0]);
            if (value > kKeepAliveThreshold)
                broker.KeepAliveTimer().setInterval(KeepAliveIntervalFor(value));
        }
    } catch (const EBrokerError& e) {
        ui::MessageBox(std::string("A problem was encountered getting Broker information.  ") +
                       e.what());
    }
}

// ----- Client agent -----

std::string ClientAgentPath(const std::string& brokerDr) {
    return drives::FileInFolder(brokerDr, kClientAgentProgram);
}

int StartClientAgent(const std::string& programPath, TShowState /*showState*/) {
    // There is no window to show or keep inactive here, and no "idle" to wait for.
    struct stat info {};
    if (::stat(programPath.c_str(), &info) != 0)
        return errno;
    if (!S_ISREG(info.st_mode))
        return EACCES;

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return errno;
    // The agent must not inherit the links or any other file of this process.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string path = programPath;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    const int result = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0)
        return result;
    // Not awaited; reaped when it ends so that it leaves no zombie behind.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return 0;
}

// ----- Application to the front -----

bool BringApplicationToFront() {
    SignOnUi* ui = CurrentSignOnUi();
    return ui ? ui->BringApplicationToFront() : true;
}

} // namespace orvek
