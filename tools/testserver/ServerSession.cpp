// The connections of the stand-in server: accepting, the handshake and the call-back, serving
// the link, and putting faults into replies.

#include "tools/testserver/TestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace orvek::testserver {

namespace {

constexpr int kFirstConnectionEndMs = 2000;
// How long the accept loop rests when the process has no descriptor left for a connection.
constexpr int kAcceptRetryMs = 100;
constexpr int kCallbackConnectMs = 5000;
constexpr int kIntruderWaitMs = 1500;

// Lays a reply out as length byte, first segment, length byte, second segment, data and the end
// mark 0x04. An answer holding just the data "accept" becomes 0, 0, the six letters and 4: nine
// bytes.
std::string EncodeReply(const Answer& answer) {
    std::string bytes;
    // One byte holds the length, so a longer segment is cut to 255; uncut, the length would wrap
    // and the client would take leftover text for the next segment.
    const std::string first = answer.FirstSegment.substr(0, 255);
    const std::string second = answer.SecondSegment.substr(0, 255);
    bytes.reserve(first.size() + second.size() + answer.Data.size() + 3);
    bytes += static_cast<char>(first.size());
    bytes += first;
    bytes += static_cast<char>(second.size());
    bytes += second;
    bytes += answer.Data;
    bytes += '\x04';
    return bytes;
}

void ResetClose(int fd) {
    // Linger switched on with zero seconds makes close discard unsent data and send a reset in
    // place of the orderly end.
    const linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

// Each reply piece goes out on its own.
void TuneLinkSocket(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// RunSession compares this text with the announced address character by character, so a client
// must announce the same dotted form, without leading zeros.
std::string PeerOf(const sockaddr_in& a) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

} // namespace

// Runs until WaitReadable reports the stop, giving each accepted connection an id, a record and,
// unless it is refused, a thread of its own. GiveWay locks threadsMutex_ itself, so it must be
// called with that mutex free.
void TestServer::AcceptLoop() {
    bool starved = false;
    for (;;) {
        // Waking at least every 500 ms lets ReapSessions run even when no client connects.
        if (WaitReadable(listenFd_, 500) < 0)
            return;
        ReapSessions(false);
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int error = errno;
            // Out of descriptors or memory: the connection stays pending and the listener stays
            // readable, so retrying at once would spin. Said once, retried after a rest.
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                if (!starved)
                    AddLog("accept failed: " + std::string(std::strerror(error)) +
                           "; retrying every " + std::to_string(kAcceptRetryMs) + " ms");
                starved = true;
                if (!Pause(kAcceptRetryMs, Time::Real))
                    return;
            }
            continue;
        }
        starved = false;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        TuneLinkSocket(fd);
        std::size_t open = 0;
        {
            std::lock_guard lock(threadsMutex_);
            for (const auto& s : sessions_)
                open += *s.done ? 0 : 1;
        }
        int id = 0;
        {
            std::lock_guard lock(mutex_);
            id = nextSession_++;
        }
        // GiveWay shuts down an idle link as a side effect, so it must come second, asked just
        // when the cap is reached.
        const bool refused = open >= options_.MaxSessions && !GiveWay(id);
        // Each session holds a thread and its buffers: past the cap, memory would grow with every
        // client. The refusal is recorded before the session is, so whoever sees a refused
        // session sees why.
        if (refused)
            AddViolation(id, "refused: " + std::to_string(open) +
                                 " sessions are open, the most the server serves");
        {
            std::lock_guard lock(mutex_);
            SessionRecord record;
            record.Id = id;
            record.PeerAddress = PeerOf(peer);
            record.Refused = refused;
            record.Ended = refused;
            sessionRecords_.push_back(record);
            TrimOldest(sessionRecords_);
        }
        if (refused) {
            ResetClose(fd);
            continue;
        }
        // Shared by the thread and its entry in sessions_: the session can end before the entry is
        // added, and GiveWay may look at the link after the session has ended.
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto link = std::make_shared<LinkState>();
        // RunSession takes over fd and closes it on each of its paths. The peer's text is made
        // before the thread starts, because peer belongs to this turn of the loop.
        std::thread thread([this, id, fd, peerText = PeerOf(peer), done, link] {
            RunSession(id, fd, peerText, *link);
            // Done first: a session seen as ended no longer counts against the cap.
            *done = true;
            UpdateSession(id, [](SessionRecord& s) { s.Ended = true; });
        });
        std::lock_guard lock(threadsMutex_);
        sessions_.push_back(SessionThread{std::move(thread), std::move(done), id, std::move(link)});
    }
}

// Finds the link idle longest and shuts it down if it has been idle for IdleLimitMs. With a limit
// of 300000 and links idle for 350 s and 400 s, the second goes; with none idle beyond 200 s
// nothing happens and the newcomer is refused. Locks threadsMutex_ first and a link's mutex inside
// it.
bool TestServer::GiveWay(int newSession) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(threadsMutex_);
    SessionThread* idlest = nullptr;
    auto idleSince = now;
    for (auto& s : sessions_) {
        std::lock_guard linkLock(s.link->mutex);
        // Passes over sessions that have ended, those without a link at the moment, links already
        // told to go and busy ones. idleSince starts at now and moves back with each older link
        // found.
        if (*s.done || s.link->fd < 0 || s.link->gaveWay || s.link->lastActive >= idleSince)
            continue;
        idlest = &s;
        idleSince = s.link->lastActive;
    }
    if (idlest == nullptr || now - idleSince < std::chrono::milliseconds(options_.IdleLimitMs))
        return false;
    {
        std::lock_guard linkLock(idlest->link->mutex);
        // Set before the shutdown wakes the session's read, so that ServeLink does not blame the
        // client for the end.
        idlest->link->gaveWay = true;
        // The session's read sees the link end and closes it.
        ::shutdown(idlest->link->fd, SHUT_RDWR);
    }
    const auto idle = std::chrono::duration_cast<std::chrono::seconds>(now - idleSince).count();
    AddLog("session " + std::to_string(idlest->id) + ": idle for " + std::to_string(idle) +
           " s, gives way to session " + std::to_string(newSession));
    return true;
}

// Sends one reply, changed as the fault says, and records the exchange before the bytes go out, so
// whoever has the reply can find the record. A stop during the first delay leaves no record. The
// result tells the caller how to go on: read further after Sent, expect no reply to have gone out
// after Silent, close after ServerClosed or Stopped.
TestServer::Delivery TestServer::Deliver(int fd, Answer answer, const std::optional<Fault>& fault,
                                         ExchangeRecord& record) {
    std::string bytes;
    bool raw = false;
    if (fault) {
        record.FaultApplied = true;
        if (!Pause(fault->DelayMs))
            return Delivery::Stopped;
        switch (fault->What) {
        case Fault::Action::MError:
            answer = MError(fault->Text);
            break;
        case Fault::Action::ErrorSegment:
            answer = Answer{fault->Text, "", ""};
            break;
        case Fault::Action::Scripted:
            answer = Answer{"", "", fault->Text};
            break;
        case Fault::Action::Raw:
            bytes = fault->Text;
            raw = true;
            break;
        case Fault::Action::Reset: {
            // The caller's close then resets the connection.
            Record(record);
            const linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            return Delivery::ServerClosed;
        }
        case Fault::Action::NoReply:
            Record(record);
            return Delivery::Silent;
        case Fault::Action::Flood: {
            // Generated as it goes: a reply too large to be kept anywhere.
            record.Reply = "(" + std::to_string(fault->FloodBytes) + " bytes of data, no end)";
            Record(record);
            const std::string block(65536, 'x');
            // Two zero length bytes stand for two empty segments; the data follows in blocks
            // without an end mark: 100000 bytes go as 65536 and 34464.
            bool sent = SendAll(fd, std::string_view("\0\0", 2));
            for (std::size_t left = fault->FloodBytes; sent && left > 0;) {
                const std::size_t n = std::min(left, block.size());
                sent = SendAll(fd, std::string_view(block).substr(0, n));
                left -= n;
            }
            return Delivery::Sent;
        }
        case Fault::Action::Answer:
        case Fault::Action::CloseBeforeEnd:
            break;
        }
    }
    if (!raw)
        bytes = EncodeReply(answer);
    // EncodeReply gives at least three bytes, the last being the end mark, so removing it leaves a
    // reply that lacks nothing but its end.
    const bool cut = fault && fault->What == Fault::Action::CloseBeforeEnd;
    if (cut)
        bytes.pop_back();
    record.Reply = bytes;
    Record(record);

    // Ten bytes with PieceBytes 4 go out as 4, 4 and 2, with a gap before the second and the
    // third. Without a piece size the whole reply is one piece. Empty bytes then make piece 0, but
    // the loop does not run for them.
    const std::size_t piece =
        fault && fault->PieceBytes > 0 ? static_cast<std::size_t>(fault->PieceBytes) : bytes.size();
    for (std::size_t pos = 0; pos < bytes.size(); pos += piece) {
        if (pos > 0 && fault && !Pause(fault->PieceGapMs))
            return Delivery::Stopped;
        // A failed send does not change the result below; a caller that reads on finds a lost
        // connection at its next read.
        if (!SendAll(fd, std::string_view(bytes).substr(pos, piece)))
            break;
    }
    if (cut) {
        ::shutdown(fd, SHUT_WR);
        return Delivery::ServerClosed;
    }
    return Delivery::Sent;
}

// Connects without blocking, so that the wait can end at timeoutMs or at a stop, then returns the
// socket in blocking mode. The caller owns the descriptor; on failure it gets -1 and takes the
// reason from errno. from sets the local address, and null leaves that to the system.
int TestServer::ConnectTo(const std::string& address, int port, const char* from,
                          int timeoutMs) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    if (port <= 0 || port > 65535 || ::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) {
        errno = EINVAL;
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (from != nullptr) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &at.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            ::close(fd);
            return -1;
        }
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (errno != EINPROGRESS) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
        pollfd p[2] = {{fd, POLLOUT, 0}, {wakeRead_, POLLIN, 0}};
        int error = 0;
        socklen_t length = sizeof error;
        // A socket that polls as ready is not yet connected: a refused connect wakes the poll too,
        // and SO_ERROR holds the outcome.
        if (::poll(p, 2, timeoutMs) <= 0 || (p[1].revents & POLLIN) != 0 ||
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            ::close(fd);
            errno = error != 0 ? error : ETIMEDOUT;
            return -1;
        }
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    TuneLinkSocket(fd);
    return fd;
}

// Takes one client from the handshake to the end of its link. The handshake is read and answered
// on fd; once it is accepted, the server opens a second connection to the port the client
// announced, waits for the first to end, and hands the second to ServeLink. fd is closed before
// the link is served.
void TestServer::RunSession(int id, int fd, std::string peer, LinkState& state) {
    std::string buffer;
    ReadOutcome first = ReadMessage(fd, buffer, options_.HandshakeWaitMs, -1);
    if (first.Result != ReadOutcome::What::Message) {
        const std::string bytes = std::to_string(first.Raw.size()) + " bytes";
        switch (first.Result) {
        case ReadOutcome::What::Broken:
            // What came first may be anything (a sign-on, say): its bytes are not quoted.
            AddViolation(id, "handshake: " + WithoutQuotedBytes(first.Parsed.Error));
            break;
        case ReadOutcome::What::TimedOut:
            AddViolation(id, first.Raw.empty()
                                 ? "no handshake came within " +
                                       std::to_string(options_.HandshakeWaitMs) + " ms"
                                 : "the handshake was still incomplete after " +
                                       std::to_string(options_.HandshakeWaitMs) + " ms (" + bytes +
                                       ")");
            break;
        case ReadOutcome::What::Closed:
            if (!first.Raw.empty())
                AddViolation(id, "the connection closed in the middle of the handshake (" + bytes +
                                     ")");
            break;
        case ReadOutcome::What::Message:
        case ReadOutcome::What::Stopped:
            break;
        }
        ::close(fd);
        return;
    }
    ExchangeRecord record;
    record.Session = id;
    record.Procedure = kHandshake;
    record.Request = std::move(first.Raw);
    record.Message = std::move(first.Parsed.Message);
    record.Violations = record.Message.Violations;
    const WireMessage& hello = record.Message;
    if (hello.MessageKind != WireMessage::Kind::Handshake) {
        record.Violations.push_back("the first message is not the handshake");
        Record(record);
        ResetClose(fd);
        return;
    }
    // The call-back goes only to where the connection came from: a server reachable from
    // elsewhere must not open connections to any host a client names.
    if (hello.Address != peer)
        record.Violations.push_back("handshake announces " + hello.Address +
                                    " but the connection comes from " + peer);
    UpdateSession(id, [&](SessionRecord& s) {
        s.AnnouncedAddress = hello.Address;
        s.AnnouncedPort = hello.Port;
        s.AnnouncedHost = hello.HostName;
    });
    AddLog("session " + std::to_string(id) + ": handshake from " + peer);
    // One violation is enough to refuse: the client is told the first, the record keeps them all.
    // TakeFault is not asked on this path, so a fault meant for the handshake is not spent on a
    // refused one.
    if (!record.Violations.empty()) {
        const Delivery refused = Deliver(
            fd, MError("Protocol violation: " + record.Violations.front()), std::nullopt, record);
        // How a client closes after an answer it cannot use is its own affair.
        if (refused == Delivery::Sent) {
            const ConnectionEnd end = AwaitEnd(fd, kFirstConnectionEndMs);
            UpdateSession(id, [&](SessionRecord& s) { s.FirstConnectionEnd = end; });
        }
        ::close(fd);
        return;
    }

    const std::optional<Fault> fault = TakeFault(kHandshake);
    Answer answer;
    answer.Data = "accept";
    // Deliver changes its own copy of the answer, so the scripted text is set here as well: the
    // test for "accept" below must see what the client was sent.
    if (fault && fault->What == Fault::Action::Scripted)
        answer.Data = fault->Text;
    const int port = hello.Port;
    const Delivery delivery = Deliver(fd, answer, fault, record);
    if (delivery != Delivery::Sent) {
        // After silence the connection is kept for up to 60 s, which gives the client's own time
        // limit a chance to run out first.
        if (delivery == Delivery::Silent)
            AwaitEnd(fd, 60000);
        ::close(fd);
        return;
    }
    // Sent alone does not mean accepted: an error, raw bytes or a flood are reported as sent too.
    // A scripted reply passes if its text is exactly "accept".
    const bool accepted =
        answer.Data == "accept" &&
        (!fault || fault->What == Fault::Action::Answer || fault->What == Fault::Action::Scripted);
    UpdateSession(id, [&](SessionRecord& s) { s.Accepted = accepted; });
    if (!accepted || (fault && fault->NoCallback)) {
        JudgeFirstConnectionEnd(id, AwaitEnd(fd, 5000));
        ::close(fd);
        return;
    }
    if (fault && !Pause(fault->CallbackDelayMs)) {
        ::close(fd);
        return;
    }
    // Comes before the real call-back, so the stranger reaches the client's port first.
    if (fault && fault->IntruderFirst)
        RunIntruder(id, peer, port);

    const int link = ConnectTo(peer, port, nullptr, kCallbackConnectMs);
    // Kept now, since judging the first connection's end makes system calls that can overwrite
    // errno before the failure is reported.
    const int connectError = errno;
    JudgeFirstConnectionEnd(id, AwaitEnd(fd, kFirstConnectionEndMs));
    ::close(fd);
    if (link < 0) {
        AddViolation(id, "call-back to " + peer + ":" + std::to_string(port) +
                             " failed: " + std::strerror(connectError));
        return;
    }
    AddLog("session " + std::to_string(id) + ": call-back to " + peer + ":" + std::to_string(port));
    UpdateSession(id, [](SessionRecord& s) { s.CalledBack = true; });
    ServeLink(id, link, state);
}

// The client is expected to reset its first connection: an orderly end is a violation, while one
// still open when the wait ran out is merely recorded as Open.
void TestServer::JudgeFirstConnectionEnd(int id, ConnectionEnd end) {
    UpdateSession(id, [&](SessionRecord& s) { s.FirstConnectionEnd = end; });
    if (end == ConnectionEnd::Orderly)
        AddViolation(id, "the first connection was closed gracefully, not reset");
}

void TestServer::RunIntruder(int id, const std::string& address, int port) {
    const int fd = ConnectTo(address, port, "127.0.0.2", kCallbackConnectMs);
    if (fd < 0 && errno == ECONNRESET) {
        // Turned away before the connect had even reported back.
        UpdateSession(id, [](SessionRecord& s) { s.IntruderTurnedAway = true; });
        return;
    }
    if (fd < 0) {
        AddViolation(id, "the stranger could not connect: " + std::string(std::strerror(errno)));
        return;
    }
    bool turnedAway = false;
    std::string received;
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kIntruderWaitMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || WaitReadable(fd, static_cast<int>(left)) != 1)
            break;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            turnedAway = true;
            break;
        }
        received.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    UpdateSession(id, [&](SessionRecord& s) {
        s.IntruderTurnedAway = turnedAway;
        s.IntruderReceived = received;
    });
}

// Serves the link until it ends: read a message, check it, answer it, write the log, deliver the
// reply. Messages are handled one at a time in the order they arrive, and each way out closes the
// link through closeLink.
void TestServer::ServeLink(int id, int link, LinkState& state) {
    // Lives as long as the link: the sign-on and the context are gone when the client connects
    // again.
    ProcedureSession job(site_, siteMutex_, uploads_);
    std::string buffer;
    bool saidGoodbye = false;
    // Idle from the end of a reply; a call being answered is not idle, however long it takes.
    const auto active = [&](bool busy) {
        std::lock_guard lock(state.mutex);
        // The far future lies after any idleSince, so GiveWay passes a busy link over.
        state.lastActive =
            busy ? std::chrono::steady_clock::time_point::max() : std::chrono::steady_clock::now();
    };
    {
        std::lock_guard lock(state.mutex);
        state.fd = link;
        state.lastActive = std::chrono::steady_clock::now();
    }
    // The descriptor is closed only when the accept loop can no longer reach it.
    const auto closeLink = [&](bool reset) {
        std::lock_guard lock(state.mutex);
        state.fd = -1;
        if (reset)
            ResetClose(link);
        else
            ::close(link);
    };
    const auto gaveWay = [&] {
        std::lock_guard lock(state.mutex);
        return state.gaveWay;
    };
    for (;;) {
        ReadOutcome in = ReadMessage(link, buffer, -1, options_.PartialMessageQuietMs);
        if (in.Result == ReadOutcome::What::Stopped)
            break;
        // Asked before the result is looked at: the server's own shutdown reads as an orderly
        // close, which would otherwise be noted as the client's violation.
        if (gaveWay()) {
            UpdateSession(id, [](SessionRecord& s) { s.LinkEnd = ConnectionEnd::ClosedByServer; });
            break;
        }
        active(true);
        if (in.Result == ReadOutcome::What::TimedOut) {
            // A client that stopped in the middle of a message (a send cut off by its time
            // limit) leaves nothing that can be answered: the link is given up.
            AddViolation(id, "a message stayed incomplete: " + std::to_string(in.Raw.size()) +
                                 " bytes, then nothing for " +
                                 std::to_string(options_.PartialMessageQuietMs) +
                                 " ms; the link is closed");
            closeLink(true);
            UpdateSession(id, [](SessionRecord& s) { s.LinkEnd = ConnectionEnd::ClosedByServer; });
            return;
        }
        if (in.Result == ReadOutcome::What::Closed) {
            if (!in.Raw.empty())
                AddViolation(id, "the link closed in the middle of a message of " +
                                     std::to_string(in.Raw.size()) + " bytes");
            if (in.End == ConnectionEnd::Orderly)
                AddViolation(id, "the link was closed gracefully, not reset");
            UpdateSession(id, [&](SessionRecord& s) { s.LinkEnd = in.End; });
            break;
        }
        ExchangeRecord record;
        record.Session = id;
        record.Request = std::move(in.Raw);
        if (in.Result == ReadOutcome::What::Broken) {
            // The framing is lost: nothing after this can be read safely.
            record.Violations.push_back(in.Parsed.Error);
            Record(record);
            closeLink(true);
            UpdateSession(id, [](SessionRecord& s) { s.LinkEnd = ConnectionEnd::ClosedByServer; });
            return;
        }
        record.Message = std::move(in.Parsed.Message);
        record.Violations = record.Message.Violations;
        const WireMessage& m = record.Message;
        record.Procedure = m.MessageKind == WireMessage::Kind::Goodbye     ? kGoodbye
                           : m.MessageKind == WireMessage::Kind::Handshake ? kHandshake
                                                                           : m.Procedure;
        if (saidGoodbye)
            record.Violations.push_back("a message on the link after the good-bye");
        Answer answer;
        // The link stays open after the reply to a good-bye; closing it is left to the client, and
        // a further message counts as a violation.
        if (m.MessageKind == WireMessage::Kind::Goodbye) {
            answer.Data = "#BYE#";
            saidGoodbye = true;
            UpdateSession(id, [](SessionRecord& s) { s.GoodbyeReceived = true; });
        } else if (m.MessageKind == WireMessage::Kind::Handshake) {
            record.Violations.push_back("a handshake on the link");
        } else if (record.Violations.empty()) {
            answer = job.Call(m, record.Violations);
        }
        // Call may have added violations too, and its answer is then thrown away. The reply quotes
        // the first, the record keeps them all.
        if (!record.Violations.empty())
            answer = MError("Protocol violation: " + record.Violations.front());
        // Logged before the reply goes out, as the exchange is recorded.
        for (const auto& note : job.TakeNotes())
            AddLog("session " + std::to_string(id) + ": " + note);
        if (const auto u = job.TakeProcessed())
            AddLog("session " + std::to_string(id) + ": upload of " + u->User + ": " +
                   std::to_string(u->LineCount) + " lines, " + std::to_string(u->MissingCount) +
                   " missing, " + std::to_string(u->RepeatedCount) + " repeated" +
                   (u->Path.empty()         ? ""
                    : u->WriteError.empty() ? " -> " + u->Path
                                            : "; FAILED: " + u->WriteError));
        // Taken after the call has run: a fault that resets the link or withholds the reply leaves
        // the call's work done, a processed upload for instance, as when a reply is lost on the
        // way.
        const std::optional<Fault> fault = TakeFault(record.Procedure);
        const Delivery delivery = Deliver(link, std::move(answer), fault, record);
        active(false);
        if (delivery == Delivery::ServerClosed || delivery == Delivery::Stopped) {
            if (delivery == Delivery::ServerClosed)
                UpdateSession(id,
                              [](SessionRecord& s) { s.LinkEnd = ConnectionEnd::ClosedByServer; });
            break;
        }
    }
    // After a Reset fault Deliver has already set the linger option, so this plain close resets
    // the connection too.
    closeLink(false);
}

} // namespace orvek::testserver
