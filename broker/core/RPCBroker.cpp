#include "broker/core/RPCBroker.h"

#include "broker/core/KeptCallSettings.h"
#include "broker/settings/Registry.h"
#include "broker/wire/BrokerError.h"
#include "broker/wire/Exchange.h"
#include "broker/wire/Scramble.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "platform/Ui.h"

#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>

namespace orvek {

namespace {

std::string Cut(const std::string& text, std::size_t length) {
    return text.size() > length ? text.substr(0, length) : text;
}

const std::string& BrokerKey() {
    static const std::string key = kBrokerKey;
    return key;
}

// A flag setting: only the lowest 8 bits of the number count.
bool RegistryFlag(RegistryKeyReader& settings, const char* name) {
    return (settings.ReadInteger(name, "1") & 0xFF) != 0;
}

// The four settings a broker's construction reads, as one copy of the hive holds them. An upload
// makes a broker for each batch's context step; while the copy is the same object, its values
// are the same too. The copy is watched without being kept alive: while this holds its control
// block, no other copy can be taken for it.
class BrokerSettings {
public:
    bool ReadFrom(const std::shared_ptr<const hive::Hive>& copy) const {
        return copy && !from_.owner_before(copy) && !copy.owner_before(from_);
    }
    void Keep(const std::shared_ptr<const hive::Hive>& copy, bool clearParameters,
              bool clearResults, const std::string& server, int listenerPort) {
        from_ = copy;
        clearParameters_ = clearParameters;
        clearResults_ = clearResults;
        server_ = server;
        listenerPort_ = listenerPort;
    }
    void ApplyTo(bool& clearParameters, bool& clearResults, std::string& server,
                 int& listenerPort) const {
        clearParameters = clearParameters_;
        clearResults = clearResults_;
        server = server_;
        listenerPort = listenerPort_;
    }

private:
    std::weak_ptr<const hive::Hive> from_;
    bool clearParameters_ = true;
    bool clearResults_ = true;
    std::string server_;
    int listenerPort_ = kDefaultListenerPort;
};

// Settings are read on the thread that makes the broker; each thread keeps its own.
BrokerSettings& KeptBrokerSettings() {
    thread_local BrokerSettings kept;
    return kept;
}

bool IsLinkLoss(const EBrokerError& e) {
    return (e.Code >= 10050 && e.Code <= 10058) || e.Action == "connection lost";
}

std::string FlagText(bool value) {
    return value ? "True" : "False";
}

bool ParseFlag(const std::string& name, const std::string& text) {
    if (SameText(text, "True"))
        return true;
    if (SameText(text, "False"))
        return false;
    throw EConvertError("Invalid property value '" + text + "' for " + name);
}

const char* ModeName(TLoginMode mode) {
    switch (mode) {
    case lmAppHandle:
        return "lmAppHandle";
    case lmNTToken:
        return "lmNTToken";
    case lmAVCodes:
        break;
    }
    return "lmAVCodes";
}

TLoginMode ParseMode(const std::string& text) {
    if (SameText(text, "lmAVCodes"))
        return lmAVCodes;
    if (SameText(text, "lmAppHandle"))
        return lmAppHandle;
    if (SameText(text, "lmNTToken"))
        return lmNTToken;
    throw EConvertError("Invalid property value '" + text + "' for LogIn.Mode");
}

} // namespace

TRPCBroker::TRPCBroker(QObject* owner) : QObject(owner), param_(this) {
    ReadSettings();
    rpcVersion_ = "0";
    timeLimit_ = kMinTimeLimit;
    // The keep-alive timer (off, kInitialKeepAliveInterval), the login and the user record are
    // made when first needed.
    kernelLogIn_ = true;
    showErrorMsgs_ = semRaise;
    ui::ProcessMessages();
}

void TRPCBroker::ReadSettings() {
    // The defaults a first start writes go to the hive in one rewrite; the four values are read
    // from one look at the process's copy of the hive.
    RegistryWriteBatch defaults;
    debugMode_ = false;
    // A batch begun by our caller may hold values the copy does not have yet: then the values
    // are read as they stand, and not kept.
    const bool fromCopy = defaults.Outer() == nullptr;
    std::shared_ptr<const hive::Hive> copy;
    BrokerSettings& kept = KeptBrokerSettings();
    if (fromCopy) {
        copy = RegistryCopy(HKEY_LOCAL_MACHINE);
        if (kept.ReadFrom(copy)) {
            kept.ApplyTo(clearParameters_, clearResults_, server_, listenerPort_);
            return;
        }
    }
    RegistryKeyReader settings(HKEY_LOCAL_MACHINE, BrokerKey());
    clearParameters_ = RegistryFlag(settings, "ClearParameters");
    clearResults_ = RegistryFlag(settings, "ClearResults");
    server_ = Cut(settings.ReadDefault("Server", kDefaultServer), kMaxServerLength);
    listenerPort_ = settings.ReadInteger("ListenerPort", std::to_string(kDefaultListenerPort));
    defaults.Commit();
    // Kept only when the copy held every value: a default written makes a new copy.
    if (fromCopy && RegistryCopy(HKEY_LOCAL_MACHINE) == copy)
        kept.Keep(copy, clearParameters_, clearResults_, server_, listenerPort_);
}

TRPCBroker::~TRPCBroker() {
    try {
        SetConnected(false);
    } catch (...) {
        // Closing never raises a broker error; nothing else may leave a destructor.
    }
}

QTimer& TRPCBroker::KeepAliveTimer() {
    if (!keepAliveTimer_) {
        keepAliveTimer_ = new QTimer(this);
        keepAliveTimer_->setInterval(kInitialKeepAliveInterval);
        connect(keepAliveTimer_, &QTimer::timeout, this, [this] { KeepAliveTimerFired(); });
        if (keepAliveOn_)
            keepAliveTimer_->start();
        keepAliveOn_ = false;
    }
    return *keepAliveTimer_;
}

bool TRPCBroker::KeepAliveOn() const {
    return keepAliveTimer_ ? keepAliveTimer_->isActive() : keepAliveOn_;
}

void TRPCBroker::StartKeepAlive() {
    if (!keepAliveTimer_ && timerWhenAsked_)
        keepAliveOn_ = true;
    else
        KeepAliveTimer().start();
}

void TRPCBroker::StopKeepAlive() {
    keepAliveOn_ = false;
    if (keepAliveTimer_)
        keepAliveTimer_->stop();
}

TOrvekLogin& TRPCBroker::OwnLogIn() const {
    if (!ownLogIn_)
        ownLogIn_.emplace(const_cast<TRPCBroker*>(this));
    return *ownLogIn_;
}

TOrvekUser& TRPCBroker::OwnUser() const {
    if (!ownUser_)
        ownUser_.emplace();
    return *ownUser_;
}

const std::string& TRPCBroker::FailureText() const {
    static const std::string none;
    if (logIn_)
        return logIn_->FailureText();
    return ownLogIn_ ? ownLogIn_->FailureText() : none;
}

std::string TRPCBroker::Name() const {
    return objectName().toStdString();
}

void TRPCBroker::SetName(const std::string& name) {
    setObjectName(QString::fromStdString(name));
}

void TRPCBroker::SetSignOnCodes(std::string_view codes) {
    signOnCodes_.Assign(codes.substr(0, kMaxSignOnCodesLength));
}

void TRPCBroker::SetListenerPort(int port) {
    if (port != listenerPort_ && connected_)
        SetConnected(false);
    listenerPort_ = port;
}

void TRPCBroker::SetRemoteProcedure(const std::string& name) {
    remoteProcedure_ = Cut(name, kMaxRemoteProcLength);
}

void TRPCBroker::SetRpcVersion(const std::string& version) {
    rpcVersion_ = Cut(version, kMaxRpcVersionLength);
}

void TRPCBroker::SetLogIn(TOrvekLogin* login) {
    logIn_ = login;
}

void TRPCBroker::Loaded() {
    loading_ = false;
}

void TRPCBroker::SetClearParameters(bool value) {
    if (value)
        param_.Clear();
    clearParameters_ = value;
}

void TRPCBroker::SetClearResults(bool value) {
    if (value)
        results_.Clear();
    clearResults_ = value;
}

void TRPCBroker::SetResults(const TextList& lines) {
    if (&lines != &results_)
        results_ = lines;
}

void TRPCBroker::SetServer(const std::string& server) {
    if (server != server_ && connected_)
        SetConnected(false);
    server_ = Cut(server, kMaxServerLength);
}

void TRPCBroker::SetTimeLimit(int seconds) {
    if (seconds != timeLimit_)
        timeLimit_ = seconds > kMinTimeLimit ? seconds : kMinTimeLimit;
}

void TRPCBroker::SetKernelLogIn(bool value) {
    kernelLogIn_ = value;
}

void TRPCBroker::SetSignedOnUser(TOrvekUser* user) {
    signedOnUser_ = user;
}

void TRPCBroker::RouteError(const EBrokerError& error, bool withFailureText) {
    lastErrorText_ = error.what();
    if (withFailureText && !FailureText().empty())
        lastErrorText_ += "\n" + FailureText();
    if (OnCallFailure) {
        OnCallFailure(*this);
        return;
    }
    if (showErrorMsgs_ == semRaise)
        throw error;
}

std::string TRPCBroker::CallForBuffer() {
    lastErrorText_.clear();
    lostLinkInLastCall_ = false;
    try {
        SetConnected(true);
    } catch (...) {
        // A call that failed to connect is a failed call: its parameters go as after any other.
        if (clearParameters_)
            param_.Clear();
        throw;
    }
    if (!connected_ && !connecting_) {
        // The connect failed and was reported (quietly or to OnCallFailure). Sending on no link
        // would only replace that report with a misleading one.
        if (clearParameters_)
            param_.Clear();
        return {};
    }

    const bool restartTimer = KeepAliveOn();
    if (restartTimer)
        StopKeepAlive();

    std::optional<EBrokerError> error;
    bool linkLost = false;
    std::string reply;
    try {
        TServerReply answer =
            CallServer(linkSocket_, remoteProcedure_, rpcVersion_, &param_, timeLimit_);
        reply = std::move(answer.Data);
        if (!answer.FirstSegment.empty())
            error.emplace(answer.FirstSegment, "Error Returned", 0, std::string());
    } catch (const EBrokerError& e) {
        error.emplace(e.what(), e.Action, e.Code, e.ErrorText);
        reply.clear();
        if (IsLinkLoss(e)) {
            linkLost = true;
            lostLinkInLastCall_ = true;
            SetConnected(false);
        }
    } catch (...) {
        if (clearParameters_)
            param_.Clear();
        if (restartTimer && connected_)
            StartKeepAlive();
        throw;
    }
    if (clearParameters_)
        param_.Clear();
    if (restartTimer && !linkLost)
        StartKeepAlive();
    if (error)
        RouteError(*error);
    return reply;
}

void TRPCBroker::CallIntoList(TextList& list) {
    const std::string buffer = CallForBuffer();
    list.SetText(buffer);
}

void TRPCBroker::CallProcedure() {
    TextList lines;
    if (clearResults_)
        results_.Clear();
    CallIntoList(lines);
    for (const std::string& line : lines)
        results_.Add(line);
}

std::string TRPCBroker::CallForText() {
    return CallForBuffer();
}

bool TRPCBroker::CreateContext(const std::string& name) {
    SetConnected(true);
    if (!connected_ && !connecting_)
        return false; // the failed connect was reported; a second broker must not connect anew

    // A broker of its own on the same link, so that this broker's procedure, parameters and
    // results stay as the host left them.
    auto temporary = std::make_unique<TRPCBroker>(this);
    // It is destroyed before the event loop runs again, so its keep-alive timer could never fire.
    temporary->timerWhenAsked_ = true;
    temporary->SetLinkSocket(linkSocket_);
    temporary->SetShowErrorMsgs(showErrorMsgs_);
    temporary->SetServer(server_);
    temporary->SetListenerPort(listenerPort_);
    temporary->SetDebugMode(debugMode_);
    temporary->SetRemoteProcedure(kCreateContextProcedure);
    TParamRecord& parameter = temporary->Param()[0];
    parameter.Kind = pkLiteral;
    parameter.Value = ScrambleText(name);

    std::string reply;
    try {
        reply = temporary->CallForText();
    } catch (const EBrokerError&) {
        // Raised to the caller; a link lost on the way is let go of here all the same. While
        // connecting, the connect's own handler does that.
        if (temporary->lostLinkInLastCall_ && !connecting_)
            LetGoOfLostLink(temporary->LastErrorText());
        throw;
    }
    const bool result = reply == "1";
    if (result)
        activeContext_ = name;
    if (temporary->lostLinkInLastCall_) {
        LetGoOfLostLink(temporary->LastErrorText());
        return result;
    }
    if (!temporary->LastErrorText().empty())
        lastErrorText_ = temporary->LastErrorText();
    return result;
}

void TRPCBroker::LetGoOfLostLink(const std::string& errorText) {
    // The temporary broker's disconnect left the shared link open for this broker, but the link
    // is dead: staying connected on it would make every later call fail anew instead of
    // connecting again.
    const std::string text = errorText; // SetConnected clears LastErrorText
    if (connecting_)
        contextLinkLost_ = true; // the connect under way ends disconnected (SetConnected)
    else
        SetConnected(false);
    lastErrorText_ = text;
}

void TRPCBroker::KeepAliveTick() {
    KeptCallSettings kept(*this, KeptCallSettings::Scope::Call);
    remoteProcedure_ = kKeepAliveProcedure;
    SetClearParameters(true);
    rpcVersion_ = kKeepAliveVersion;
    try {
        CallForText();
    } catch (const EBrokerError& e) {
        kept.Restore();
        if (!OnKeepAliveError)
            throw;
        // The handler sees the broker as the host left it, and it may delete the broker: a copy
        // of the handler is called (the member goes with the broker), and nothing of the broker
        // is touched after it.
        const auto handler = OnKeepAliveError;
        const std::string message = e.what();
        handler(*this, message);
    }
}

void TRPCBroker::KeepAliveTimerFired() {
    const QPointer<TRPCBroker> alive(this);
    bool reported = false;
    // A tick comes from the event loop, which must never see an exception: what the tick does
    // not hand to OnKeepAliveError goes to the application's error report.
    ui::Guarded([&] {
        try {
            KeepAliveTick();
        } catch (...) {
            // The report is a modal box whose loop would let the timer fire again and stack one
            // report on another every interval: the timer waits until the report is closed.
            if (alive) {
                keepAliveTimer_->stop();
                reported = true;
            }
            throw;
        }
    });
    if (reported && alive && alive->connected_)
        alive->keepAliveTimer_->start();
}

void TRPCBroker::LoadProperties(const TStoredProperties& properties) {
    loading_ = true;
    try {
        for (const TStoredProperty& property : properties)
            ApplyProperty(property);
    } catch (...) {
        Loaded();
        throw;
    }
    Loaded();
}

void TRPCBroker::ApplyProperty(const TStoredProperty& p) {
    const std::string& n = p.Name;
    if (n == "ClearParameters")
        SetClearParameters(ParseFlag(n, p.Value));
    else if (n == "ClearResults")
        SetClearResults(ParseFlag(n, p.Value));
    else if (n == "Connected")
        SetConnected(ParseFlag(n, p.Value)); // ignored while loading
    else if (n == "DebugMode")
        debugMode_ = ParseFlag(n, p.Value);
    else if (n == "ListenerPort")
        listenerPort_ = StrToInt(p.Value);
    else if (n == "Results") {
        TextList lines;
        lines.SetText(p.Value);
        SetResults(lines);
    } else if (n == "RemoteProcedure")
        SetRemoteProcedure(p.Value);
    else if (n == "RpcVersion")
        SetRpcVersion(p.Value);
    else if (n == "Server")
        SetServer(p.Value);
    else if (n == "KernelLogIn")
        SetKernelLogIn(ParseFlag(n, p.Value));
    else if (n == "ShowErrorMsgs") {
        if (SameText(p.Value, "semRaise"))
            showErrorMsgs_ = semRaise;
        else if (SameText(p.Value, "semQuiet"))
            showErrorMsgs_ = semQuiet;
        else
            throw EConvertError("Invalid property value '" + p.Value + "' for ShowErrorMsgs");
    } else if (n == "LogIn.Mode")
        LogIn().SetMode(ParseMode(p.Value));
    else if (n == "LogIn.Division")
        LogIn().SetDivision(p.Value);
    else if (n == "LogIn.PromptDivision")
        LogIn().SetPromptDivision(ParseFlag(n, p.Value));
    else
        throw Exception("Property " + n + " does not exist");
}

TStoredProperties TRPCBroker::StoreProperties() const {
    TStoredProperties out;
    out.push_back({"ClearParameters", FlagText(clearParameters_)});
    out.push_back({"ClearResults", FlagText(clearResults_)});
    out.push_back({"Connected", FlagText(connected_)});
    if (debugMode_)
        out.push_back({"DebugMode", FlagText(debugMode_)});
    out.push_back({"ListenerPort", std::to_string(listenerPort_)});
    out.push_back({"Results", results_.Text()});
    out.push_back({"RemoteProcedure", remoteProcedure_});
    out.push_back({"RpcVersion", rpcVersion_});
    out.push_back({"Server", server_});
    out.push_back({"KernelLogIn", FlagText(kernelLogIn_)});
    if (showErrorMsgs_ != semRaise)
        out.push_back({"ShowErrorMsgs", "semQuiet"});
    // Only these three of the login: the codes are never stored.
    const TOrvekLogin& login = LogIn();
    out.push_back({"LogIn.Mode", ModeName(login.Mode())});
    out.push_back({"LogIn.Division", login.Division()});
    out.push_back({"LogIn.PromptDivision", FlagText(login.PromptDivision())});
    return out;
}

} // namespace orvek
