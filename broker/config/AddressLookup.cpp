#include "broker/config/AddressLookup.h"

#include "broker/config/RpcConfig.h"
#include "broker/config/ServerList.h"
#include "platform/Ui.h"
#include "platform/qt/QtUi.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QLabel>
#include <QObject>
#include <QTimer>

#include <arpa/inet.h>

#include <memory>
#include <vector>

// The lookup does not go through the socket layer of the transport, so opening a task neither
// starts that layer nor puts back its default blocking hook: the transport's time limit is a
// deadline of each exchange, which a lookup cannot disturb.

namespace orvek {

namespace {

class QtHostResolver final : public HostResolver {
public:
    int Start(const std::string& name, QObject* receiver,
              std::function<void(const QHostInfo&)> done) override {
        return QHostInfo::lookupHost(
            ToQString(name), receiver,
            [done = std::move(done)](const QHostInfo& info) { done(info); });
    }
    void Abort(int request) override { QHostInfo::abortHostLookup(request); }
};

struct WinTaskRec {
    bool InUse = false;
    std::string ResultText;
    int RequestHandle = -1;
    std::unique_ptr<QObject> Window; // receives the answers of this task's lookups
};

// Records are never removed, so a waiting lookup's record stays where it is.
std::vector<std::unique_ptr<WinTaskRec>> g_tasks;

// The one pending lookup of the process.
bool g_inProgress = false;
int g_pendingTask = -1;
int g_pendingRequest = -1; // -1 while the resolver has not handed out its handle yet
QEventLoop* g_waitLoop = nullptr;

HostResolver* g_resolver = nullptr;
std::chrono::milliseconds g_timeLimit = kLookupTimeLimit;

HostResolver& Resolver() {
    static QtHostResolver qt;
    return g_resolver ? *g_resolver : qt;
}

WinTaskRec* Record(int task) {
    if (task < 0 || task >= static_cast<int>(g_tasks.size()) || !g_tasks[task]->InUse)
        return nullptr;
    return g_tasks[task].get();
}

void EndPendingLookup() {
    g_inProgress = false;
    g_pendingTask = -1;
    g_pendingRequest = -1;
    if (g_waitLoop)
        g_waitLoop->quit();
}

// "Unknown!" is shown at once in the Connect To dialog, when it exists.
void ShowUnknown() {
    if (rpcConfig && rpcConfig->Panel4)
        rpcConfig->Panel4->setText(QString::fromLatin1(kUnknownAddress));
}

} // namespace

void SetHostResolver(HostResolver* resolver) {
    g_resolver = resolver;
}

void SetLookupTimeLimit(std::chrono::milliseconds limit) {
    g_timeLimit = limit.count() > 0 ? limit : kLookupTimeLimit;
}

bool IsDottedAddress(const std::string& text) {
    for (const char c : text)
        if (!(c == '.' || (c >= '0' && c <= '9')))
            return false;
    return true;
}

bool LookupPending() {
    return g_inProgress;
}

int OpenLookupTask() {
    int task = 0;
    while (task < static_cast<int>(g_tasks.size()) && g_tasks[task]->InUse)
        ++task;
    if (task == static_cast<int>(g_tasks.size()))
        g_tasks.push_back(std::make_unique<WinTaskRec>());
    WinTaskRec& rec = *g_tasks[task];
    rec.Window = std::make_unique<QObject>();
    rec.ResultText.clear();
    rec.RequestHandle = -1;
    rec.InUse = true;
    return task;
}

void CloseLookupTask(int task) {
    WinTaskRec* rec = Record(task);
    if (!rec)
        return;
    if (g_inProgress && g_pendingTask == task) {
        Resolver().Abort(rec->RequestHandle);
        EndPendingLookup();
    }
    rec->InUse = false;
    rec->Window.reset(); // an answer still on its way is never delivered
}

int LookUpHost(int task, const std::string& name, std::string& result) {
    result.clear();
    const ui::BusyCursor cursor; // the hourglass while the lookup runs, when the arrow was shown
    if (g_inProgress) {
        result = kCallInProgress;
        return -1;
    }
    WinTaskRec* rec = Record(task);
    if (!rec)
        return -1;
    in_addr numeric{};
    if (inet_aton(name.c_str(), &numeric) != 0) {
        result = name;
        return 0;
    }
    rec->ResultText.clear();
    rec->RequestHandle = -1;
    if (!QCoreApplication::instance()) {
        // No message loop that could deliver an answer.
        rec->ResultText = kUnknownAddress;
        result = rec->ResultText;
        return 0;
    }

    g_inProgress = true;
    g_pendingTask = task;
    g_pendingRequest = -1;
    const int request = Resolver().Start(
        name, rec->Window.get(), [task](const QHostInfo& info) { OnLookupDone(task, info); });
    if (g_inProgress && g_pendingTask == task) {
        rec->RequestHandle = request;
        g_pendingRequest = request;
    }

    const auto deadline = std::chrono::steady_clock::now() + g_timeLimit;
    while (g_inProgress && g_pendingTask == task) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        QEventLoop loop;
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
        bound.start(static_cast<int>(left.count()) + 1);
        QEventLoop* outer = g_waitLoop;
        g_waitLoop = &loop;
        loop.exec();
        g_waitLoop = outer;
    }
    if (g_inProgress && g_pendingTask == task) {
        // No answer in time: the host counts as unknown, and its answer is not waited for.
        Resolver().Abort(rec->RequestHandle);
        EndPendingLookup();
        rec->ResultText = kUnknownAddress;
        ShowUnknown();
    }
    result = rec->ResultText;
    return 0;
}

void OnLookupDone(int task, const QHostInfo& info) {
    if (!g_inProgress || task != g_pendingTask)
        return;
    if (g_pendingRequest != -1 && info.lookupId() != g_pendingRequest)
        return;
    WinTaskRec* rec = Record(task);
    if (!rec)
        return;
    rec->RequestHandle = info.lookupId();
    EndPendingLookup();
    for (const QHostAddress& address : info.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            rec->ResultText = FromQString(address.toString());
            return;
        }
    }
    rec->ResultText = kUnknownAddress;
    ShowUnknown();
}

std::string ResolveAddress(const std::string& host) {
    const int task = OpenLookupTask();
    std::string result;
    if (IsDottedAddress(host))
        result = host;
    else
        LookUpHost(task, host, result);
    CloseLookupTask(task);
    return result;
}

} // namespace orvek
