#pragma once
// The broker component: the one object through which the program talks to the remote server.
// A host sets the server, the port, the remote procedure and its parameters and calls; the broker
// connects and signs on at the first call, splits the reply into result lines, keeps the link
// alive on a timer and reports every failure the same way (LastErrorText, then OnCallFailure,
// else raised under semRaise or kept under semQuiet).
//
// Its connecting half (SetConnected, the sign-on sequence and the process-wide list of
// connections) is gathered in broker/core/Connection.h.

#include "broker/core/Login.h"
#include "broker/params/Params.h"
#include "platform/Sockets.h"
#include "platform/TextList.h"

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QTimer;

namespace orvek {

class EBrokerError;

enum TShowErrorMsgs : std::uint8_t {
    semRaise = 0, // a broker error is raised to the caller
    semQuiet = 1, // it is kept in LastErrorText and the call returns
};

// Lengths of the bounded texts (TRemoteProc, TServer, TRpcVersion, SignOnCodes); longer texts
// are cut.
inline constexpr std::size_t kMaxRemoteProcLength = 100;
inline constexpr std::size_t kMaxServerLength = 255;
inline constexpr std::size_t kMaxRpcVersionLength = 255;
inline constexpr std::size_t kMaxSignOnCodesLength = 255;

inline constexpr int kMinTimeLimit = 30;                // seconds
inline constexpr int kInitialKeepAliveInterval = 81000; // ms
inline constexpr char kKeepAliveVersion[] = "1.106";
inline constexpr char kCreateContextProcedure[] = "HVN CREATE CONTEXT";

// The broker's settings in the registry (HKEY_LOCAL_MACHINE).
inline constexpr char kBrokerKey[] = "Software\\Orvek\\Broker";
// The server when the registry names none. A site points this name at its server in its name
// service (or the hosts file), so a workstation needs no setting of its own.
inline constexpr char kDefaultServer[] = "orvek-server";
inline constexpr int kDefaultListenerPort = 9200;

// The persistent properties of a component as a window stores them: names and texts in order.
// Flags are "True"/"False", numbers decimal, Results its lines each ended by CR LF, enumerations
// their member names; the login's properties are named "LogIn.Mode" and so on.
struct TStoredProperty {
    std::string Name;
    std::string Value;
    bool operator==(const TStoredProperty&) const = default;
};
using TStoredProperties = std::vector<TStoredProperty>;

class TRPCBroker : public QObject, public TParamsOwner {
    Q_OBJECT
public:
    // Reads ClearParameters, ClearResults, Server and ListenerPort from the registry (writing
    // the defaults back); a value that is not a number raises EConvertError.
    explicit TRPCBroker(QObject* owner = nullptr);
    // Disconnects first.
    ~TRPCBroker() override;
    TRPCBroker(const TRPCBroker&) = delete;
    TRPCBroker& operator=(const TRPCBroker&) = delete;

    // --- Component ---
    std::string Name() const;
    void SetName(const std::string& name);
    std::string ComponentName() const override { return Name(); }
    int Tag() const { return tag_; }
    void SetTag(int tag) { tag_ = tag; }

    // Applies stored properties after construction, as a window does when it loads the
    // component; Connected is ignored meanwhile. Ends with Loaded(). Raises Exception for an
    // unknown name, EConvertError for a value of the wrong form.
    void LoadProperties(const TStoredProperties& properties);
    // The persistent properties in their order; DebugMode and ShowErrorMsgs only when they differ
    // from their defaults. The login's codes are never among them.
    TStoredProperties StoreProperties() const;
    bool Loading() const { return loading_; }

    // --- Fields, in their order ---
    const SecretText& SignOnCodes() const { return signOnCodes_; }
    // Longer codes are cut to kMaxSignOnCodesLength.
    void SetSignOnCodes(std::string_view codes);
    bool ClearParameters() const { return clearParameters_; }
    bool ClearResults() const { return clearResults_; }
    bool Connected() const { return connected_; }
    bool Connecting() const { return connecting_; }
    const std::string& ActiveContext() const { return activeContext_; }
    bool DebugMode() const { return debugMode_; }
    void SetDebugMode(bool value) { debugMode_ = value; }
    int ListenerPort() const { return listenerPort_; }
    // Changing the port of a connected broker disconnects it first, as a new server does, so no
    // call goes to the old server after its host chose another.
    void SetListenerPort(int port);
    TParams& Param() { return param_; }
    const TParams& Param() const { return param_; }
    TextList& Results() { return results_; }
    const TextList& Results() const { return results_; }
    const std::string& RemoteProcedure() const { return remoteProcedure_; }
    void SetRemoteProcedure(const std::string& name);
    const std::string& RpcVersion() const { return rpcVersion_; }
    void SetRpcVersion(const std::string& version);
    const std::string& Server() const { return server_; }
    sock::TSocket LinkSocket() const { return linkSocket_; }
    void SetLinkSocket(sock::TSocket socket) { linkSocket_ = socket; }
    int TimeLimit() const { return timeLimit_; }
    // Off at first, interval kInitialKeepAliveInterval.
    QTimer& KeepAliveTimer();
    bool KernelLogIn() const { return kernelLogIn_; }
    TOrvekLogin& LogIn() { return logIn_ ? *logIn_ : OwnLogIn(); }
    const TOrvekLogin& LogIn() const { return logIn_ ? *logIn_ : OwnLogIn(); }
    // Puts another login in place of the broker's own (not owned; nullptr puts its own back).
    void SetLogIn(TOrvekLogin* login);
    TOrvekUser& SignedOnUser() { return signedOnUser_ ? *signedOnUser_ : OwnUser(); }
    const TOrvekUser& SignedOnUser() const { return signedOnUser_ ? *signedOnUser_ : OwnUser(); }
    // Receives broker errors in place of having them raised.
    std::function<void(TRPCBroker& sender)> OnCallFailure;
    TShowErrorMsgs ShowErrorMsgs() const { return showErrorMsgs_; }
    void SetShowErrorMsgs(TShowErrorMsgs value) { showErrorMsgs_ = value; }
    const std::string& LastErrorText() const { return lastErrorText_; }
    void SetLastErrorText(const std::string& text) { lastErrorText_ = text; }
    // Receives a failure of the keep-alive call (sender, the error's message).
    std::function<void(TRPCBroker& sender, const std::string& message)> OnKeepAliveError;

    // --- Virtual operations, in their order ---
    // The step after loading stored properties.
    virtual void Loaded();
    virtual void SetClearParameters(bool value);
    virtual void SetClearResults(bool value);
    // Connects and signs on, or disconnects (broker/core/BrokerConnect.cpp).
    virtual void SetConnected(bool value);
    virtual void SetResults(const TextList& lines);
    virtual void SetServer(const std::string& server);
    virtual void SetTimeLimit(int seconds);
    virtual void KeepAliveTick();
    virtual void SetKernelLogIn(bool value);
    // Puts another user record in place of the broker's own (not owned; nullptr puts its own
    // back).
    virtual void SetSignedOnUser(TOrvekUser* user);
    // The reply's lines are added to Results (emptied first when ClearResults).
    virtual void CallProcedure();
    // The reply's lines replace the list's contents.
    virtual void CallIntoList(TextList& list);
    // The core call: connects when needed, calls, routes errors; returns the reply.
    virtual std::string CallForBuffer();
    virtual std::string CallForText();
    // Selects an application context; true when the server answered "1".
    virtual bool CreateContext(const std::string& name);

    // The error routing: LastErrorText takes the message (with the login's FailureText after a
    // LF when withFailureText and there is one), then OnCallFailure gets it, else it is raised
    // under semRaise.
    void RouteError(const EBrokerError& error, bool withFailureText = true);

private:
    // ClearParameters, ClearResults, Server and ListenerPort from the registry (construction).
    void ReadSettings();
    // The broker's own login and user record, made when first asked for: a broker that never
    // signs on (the temporary broker of each context step) never needs them.
    TOrvekLogin& OwnLogIn() const;
    TOrvekUser& OwnUser() const;
    // The login's FailureText, empty when the broker's own login was never made.
    const std::string& FailureText() const;
    // The keep-alive timer's switch (see keepAliveOn_).
    bool KeepAliveOn() const;
    void StartKeepAlive();
    void StopKeepAlive();
    void ApplyProperty(const TStoredProperty& property);
    // A tick of KeepAliveTimer, from the event loop.
    void KeepAliveTimerFired();
    // The link shared with the temporary broker of CreateContext was lost in its call.
    void LetGoOfLostLink(const std::string& errorText);

    int tag_ = 0;
    bool loading_ = false;

    SecretText signOnCodes_;
    bool clearParameters_ = true;
    bool clearResults_ = true;
    bool connected_ = false;
    bool connecting_ = false;
    std::string activeContext_;
    bool debugMode_ = false;
    int listenerPort_ = kDefaultListenerPort;
    TParams param_;
    TextList results_;
    std::string remoteProcedure_;
    std::string rpcVersion_ = "0";
    std::string server_;
    sock::TSocket linkSocket_ = sock::kNoSocket;
    int timeLimit_ = kMinTimeLimit;
    QTimer* keepAliveTimer_ = nullptr; // child of this object, made when first needed
    // Whether the timer is on while it is not made yet. Only a broker whose life ends before the
    // event loop runs again (timerWhenAsked_) is connected without one: its timer could never
    // fire, and it is made, switched as this says, only if someone asks for it.
    bool keepAliveOn_ = false;
    bool timerWhenAsked_ = false;
    bool kernelLogIn_ = true;
    mutable std::optional<TOrvekLogin> ownLogIn_;
    TOrvekLogin* logIn_ = nullptr; // nullptr: the broker's own
    mutable std::optional<TOrvekUser> ownUser_;
    TOrvekUser* signedOnUser_ = nullptr; // nullptr: the broker's own
    TShowErrorMsgs showErrorMsgs_ = semRaise;
    std::string lastErrorText_;
    // The last CallForBuffer disconnected because the link was lost.
    bool lostLinkInLastCall_ = false;
    // The empty context of the connect under way lost the link (reported quietly).
    bool contextLinkLost_ = false;
};

} // namespace orvek
