#pragma once
// The stand-in central server: a real TCP server speaking the broker protocol, for tests
// (in-process on its own threads, port 0) and for the program orvek-testserver.
//
// It listens, reads the handshake, answers "accept" and connects back to the announced address
// and port; on that link it answers every call from the site, stores uploads, injects the faults
// asked for per procedure name, and records every exchange with its raw bytes.
//
//   TestServer server(site);
//   server.Start();                       // port 0: the system picks one
//   server.InjectFault("ZRM UPLOAD", Fault::Delay(1500).Once());
//   ... OpenLink("127.0.0.1", server.Port(), ...) ...
//   server.Exchanges();                   // what came and went, byte for byte

#include "tools/testserver/Fault.h"
#include "tools/testserver/Procedures.h"
#include "tools/testserver/Site.h"
#include "tools/testserver/UploadStore.h"
#include "tools/testserver/WireParser.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvek::testserver {

struct ServerOptions {
    std::string BindAddress = "127.0.0.1";
    int Port = 0;
    // Where processed uploads are written; empty keeps them in memory only.
    std::string OutputFolder;
    // A readable record of every exchange (codes withheld); empty for none.
    std::string RecordFile;
    // Log lines also go to standard error.
    bool LogToStderr = false;
    // Keep every exchange and the lines of every processed upload in memory, for Exchanges()
    // and Uploads(); a long run (the program, a benchmark) turns it off.
    bool KeepExchanges = true;
    // Without KeepExchanges the log, the violations and the session records keep only their
    // last this many entries.
    std::size_t RecordLimit = 1000;
    // Sessions served at once. When all are taken, the link idle longest gives way to a new
    // connection if it has been idle for IdleLimitMs; otherwise the connection is refused
    // (reset at once) and recorded.
    std::size_t MaxSessions = 16;
    int IdleLimitMs = 300000;
    // Lines one upload may hold; those past it are dropped and recorded.
    std::size_t MaxUploadLines = 100000;
    // Bytes written to the record file, and log bytes written to standard error; when the next
    // block would pass the limit a note says so and nothing more is written there.
    std::size_t RecordFileLimit = std::size_t{256} << 20;
    std::size_t LogLimit = std::size_t{16} << 20;
    // How long a client that has connected may take to send the whole handshake.
    int HandshakeWaitMs = 10000;
    // A message on the link that stays incomplete this long without a byte more is a violation;
    // the server then closes the link.
    int PartialMessageQuietMs = 5000;
};

struct ExchangeRecord {
    int Session = 0;
    // The procedure name, or kHandshake / kGoodbye; empty when the message could not be read.
    std::string Procedure;
    std::string Request; // the bytes received, "{HVN}" included
    std::string Reply;   // the bytes sent
    WireMessage Message;
    std::vector<std::string> Violations;
    bool FaultApplied = false;
};

enum class ConnectionEnd { Open, Orderly, Reset, ClosedByServer };

struct SessionRecord {
    int Id = 0;
    std::string PeerAddress; // where the handshake came from
    std::string AnnouncedAddress;
    int AnnouncedPort = 0;
    std::string AnnouncedHost;
    bool Refused = false;    // past MaxSessions: reset at once
    bool Accepted = false;   // answered "accept"
    bool CalledBack = false; // the call-back connection stands
    ConnectionEnd FirstConnectionEnd = ConnectionEnd::Open;
    ConnectionEnd LinkEnd = ConnectionEnd::Open;
    bool GoodbyeReceived = false;
    // intruder-first: whether the client turned the stranger away, and what reached it.
    bool IntruderTurnedAway = false;
    std::string IntruderReceived;
    bool Ended = false;
};

class TestServer {
public:
    explicit TestServer(Site site, ServerOptions options = {});
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Binds and starts serving; throws std::runtime_error when it cannot listen.
    void Start();
    // Ends every connection and joins the threads. Safe to call more than once.
    void Stop();
    int Port() const { return port_; }

    void InjectFault(const std::string& procedure, Fault fault);
    void ClearFaults();
    // Changes the site while serving (e.g. a user's expired flag).
    void EditSite(const std::function<void(Site&)>& edit);

    std::vector<ExchangeRecord> Exchanges() const;
    std::vector<ExchangeRecord> ExchangesOf(const std::string& procedure) const;
    std::vector<SessionRecord> Sessions() const;
    // Every violation of every exchange and session, in order.
    std::vector<std::string> Violations() const;
    std::vector<StoredUpload> Uploads() const;
    std::vector<std::string> Log() const;
    void ClearRecords();

    // Waits until the predicate holds (checked every few milliseconds); false after the time.
    bool WaitUntil(const std::function<bool()>& predicate, int timeoutMs) const;
    bool WaitForExchanges(std::size_t count, int timeoutMs) const;
    bool WaitForSessionsEnded(int timeoutMs) const;

private:
    enum class Delivery { Sent, ServerClosed, Silent, Stopped };
    struct ReadOutcome {
        enum class What { Message, Closed, Broken, Stopped, TimedOut };
        What Result = What::TimedOut;
        ParseResult Parsed;
        std::string Raw;
        ConnectionEnd End = ConnectionEnd::Open;
    };

    // A session's link as the accept loop sees it, to let one that sits idle give way.
    struct LinkState {
        std::mutex mutex;
        int fd = -1; // the link while it is served
        std::chrono::steady_clock::time_point lastActive;
        bool gaveWay = false;
    };

    void AcceptLoop();
    // Ends the link idle longest when it has been idle past the limit; false when none has.
    bool GiveWay(int newSession);
    void RunSession(int id, int fd, std::string peer, LinkState& state);
    void ServeLink(int id, int link, LinkState& state);
    void RunIntruder(int id, const std::string& address, int port);
    // Reads the next message. timeoutMs bounds the whole wait (-1: none); quietLimitMs ends it
    // when a message has begun and no byte has come for that long (-1: no bound). Either ends
    // as TimedOut, with the bytes received in Raw.
    ReadOutcome ReadMessage(int fd, std::string& buffer, int timeoutMs, int quietLimitMs) const;
    // Sends the answer as the fault (if any) says; records the exchange before the last byte
    // goes out, so a client that has its reply finds the record in place.
    Delivery Deliver(int fd, Answer answer, const std::optional<Fault>& fault,
                     ExchangeRecord& record);
    ConnectionEnd AwaitEnd(int fd, int timeoutMs) const;
    // Records how the first connection ended; a graceful close is a violation.
    void JudgeFirstConnectionEnd(int id, ConnectionEnd end);
    // Sends everything unless the peer reads nothing for a while or the server stops.
    bool SendAll(int fd, std::string_view bytes) const;
    int ConnectTo(const std::string& address, int port, const char* from, int timeoutMs) const;
    std::optional<Fault> TakeFault(const std::string& procedure);
    void Record(const ExchangeRecord& record);
    void UpdateSession(int id, const std::function<void(SessionRecord&)>& change);
    void AddLog(const std::string& line);
    void AddViolation(int session, const std::string& text);
    void ReapSessions(bool all);
    // Drops the oldest entries past RecordLimit when the records are not kept for tests.
    template <class T> void TrimOldest(std::deque<T>& list) const;
    // Takes note of every code and token the site holds now (the site changes as codes are
    // changed and tokens mapped), so that none of them is written in clear.
    void NoteSecrets();
    // The bytes with every code and token noted so far masked (needs mutex_).
    std::string Masked(std::string_view bytes) const;

    // Waits for the descriptor to become readable: 1 ready, 0 time passed, -1 stopping.
    int WaitReadable(int fd, int timeoutMs) const;
    // Sleeps unless the server stops first; false when it stops. The time is the program's: a
    // test that shortens the seconds of its clock (tests/support/StandInClock.h) shortens the
    // faults' delays of a server in its process alike. A rest of the server's own (the accept
    // loop's while no descriptor is left) is real time: it asks no clock.
    enum class Time { Program, Real };
    bool Pause(int ms, Time time = Time::Program) const;

    Site site_;
    std::mutex siteMutex_;
    ServerOptions options_;
    UploadStore uploads_;

    int listenFd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::atomic<bool> stopping_{false};
    int port_ = 0;
    std::thread acceptThread_;
    std::FILE* recordOut_ = nullptr;

    struct SessionThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
        int id = 0;
        std::shared_ptr<LinkState> link;
    };
    std::mutex threadsMutex_;
    std::vector<SessionThread> sessions_;

    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Fault>> faults_;
    std::vector<ExchangeRecord> exchanges_;
    std::deque<SessionRecord> sessionRecords_;
    std::deque<std::string> violations_;
    std::deque<std::string> log_;
    int nextSession_ = 1;
    // Exchanges written to the record file so far, and its bytes; log bytes on standard error.
    int recordCount_ = 0;
    std::size_t recordBytes_ = 0;
    std::size_t logBytes_ = 0;
    // Codes and tokens in capitals, longest first.
    std::vector<std::string> secrets_;
};

} // namespace orvek::testserver
