#include "broker/config/AddressLookup.h"

#include "broker/config/RpcConfig.h"
#include "broker/config/ServerList.h"
#include "platform/Context.h"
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

// The lookups' part of the context.
struct LookupState {
    // Records are never removed, so a waiting lookup's record stays where it is.
    std::vector<std::unique_ptr<WinTaskRec>> tasks;

    // The one pending lookup.
    bool inProgress = false;
    int pendingTask = -1;
    int pendingRequest = -1; // -1 while the resolver has not handed out its handle yet
    QEventLoop* waitLoop = nullptr;

    HostResolver* resolver = nullptr;
    std::chrono::milliseconds timeLimit = kLookupTimeLimit;
};

LookupState& State() {
    return CurrentContext().Part<LookupState>();
}

HostResolver& Resolver() {
    static QtHostResolver qt;
    HostResolver* resolver = State().resolver;
    return resolver ? *resolver : qt;
}

WinTaskRec* Record(int task) {
    LookupState& state = State();
    if (task < 0 || task >= static_cast<int>(state.tasks.size()) || !state.tasks[task]->InUse)
        return nullptr;
    return state.tasks[task].get();
}

void EndPendingLookup() {
    LookupState& state = State();
    state.inProgress = false;
    state.pendingTask = -1;
    state.pendingRequest = -1;
    if (state.waitLoop)
        state.waitLoop->quit();
}

// "Unknown!" is shown at once in the Connect To dialog, when it exists.
void ShowUnknown() {
    TrpcConfig* dialog = CurrentServerChoice().Dialog;
    if (dialog && dialog->pnlAddress)
        dialog->pnlAddress->setText(QString::fromLatin1(kUnknownAddress));
}

} // namespace

void SetHostResolver(HostResolver* resolver) {
    State().resolver = resolver;
}

void SetLookupTimeLimit(std::chrono::milliseconds limit) {
    State().timeLimit = limit.count() > 0 ? limit : kLookupTimeLimit;
}

bool IsDottedAddress(const std::string& text) {
    for (const char c : text)
        if (!(c == '.' || (c >= '0' && c <= '9')))
            return false;
    return true;
}

bool LookupPending() {
    return State().inProgress;
}

int OpenLookupTask() {
    LookupState& state = State();
    int task = 0;
    while (task < static_cast<int>(state.tasks.size()) && state.tasks[task]->InUse)
        ++task;
    if (task == static_cast<int>(state.tasks.size()))
        state.tasks.push_back(std::make_unique<WinTaskRec>());
    WinTaskRec& rec = *state.tasks[task];
    rec.Window = std::make_unique<QObject>();
    rec.ResultText.clear();
    rec.RequestHandle = -1;
    rec.InUse = true;
    return task;
}

void CloseLookupTask(int task) {
    LookupState& state = State();
    WinTaskRec* rec = Record(task);
    if (!rec)
        return;
    if (state.inProgress && state.pendingTask == task) {
        Resolver().Abort(rec->RequestHandle);
        EndPendingLookup();
    }
    rec->InUse = false;
    rec->Window.reset(); // an answer still on its way is never delivered
}

int LookUpHost(int task, const std::string& name, std::string& result) {
    LookupState& state = State();
    result.clear();
    const ui::BusyCursor cursor; // the hourglass while the lookup runs, when the arrow was shown
    if (state.inProgress) {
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

    state.inProgress = true;
    state.pendingTask = task;
    state.pendingRequest = -1;
    const int request = Resolver().Start(
        name, rec->Window.get(), [task](const QHostInfo& info) { OnLookupDone(task, info); });
    if (state.inProgress && state.pendingTask == task) {
        rec->RequestHandle = request;
        state.pendingRequest = request;
    }

    // The clock is asked afresh at every look: the message loop runs meanwhile, and the clock in
    // force may change with what it runs.
    const auto deadline = ProgramClock().Now() + ProgramClock().Lasting(state.timeLimit);
    while (state.inProgress && state.pendingTask == task) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ProgramClock().Now());
        if (left.count() <= 0)
            break;
        QEventLoop loop;
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
        bound.start(static_cast<int>(left.count()) + 1);
        QEventLoop* outer = state.waitLoop;
        state.waitLoop = &loop;
        loop.exec();
        state.waitLoop = outer;
    }
    if (state.inProgress && state.pendingTask == task) {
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
    LookupState& state = State();
    if (!state.inProgress || task != state.pendingTask)
        return;
    if (state.pendingRequest != -1 && info.lookupId() != state.pendingRequest)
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
