// The stand-in server's reading and sending on a connection: whole messages with their time
// limits, sends that give way to a stop, and how a connection ends.

#include "tools/testserver/TestServer.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace orvek::testserver {

namespace {

constexpr std::size_t kReadChunk = 65536;
// How long a send may wait for a peer that reads nothing.
constexpr int kSendStallMs = 5000;

// Rounded up, so that a remainder of 0.4 ms still gives 1: the callers take 0 to mean that the
// limit has passed. A past deadline gives 0, and the upper clamp keeps the cast within int.
int MillisecondsLeft(std::chrono::steady_clock::time_point until) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
            .count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

} // namespace

// Sends in as many rounds as the socket needs, dropping from the view what each send took. The
// stall limit starts afresh with each round, so a slow peer that keeps reading is not cut off.
// False may come after part of the bytes went out.
bool TestServer::SendAll(int fd, std::string_view bytes) const {
    while (!bytes.empty()) {
        // A peer that stops reading cannot hold a send, nor the server's stop.
        pollfd p[2] = {{fd, POLLOUT, 0}, {wakeRead_, POLLIN, 0}};
        const int ready = ::poll(p, 2, kSendStallMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || stopping_ || (p[1].revents & POLLIN) != 0)
            return false;
        // The connections are in blocking mode, so MSG_DONTWAIT is what keeps a large piece from
        // blocking here, where a stop could not wake it. MSG_NOSIGNAL turns the SIGPIPE for a
        // vanished peer into an error return.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Returns the next message and leaves the bytes beyond it in buffer for the next call; since
// parsing comes before waiting, a second message already there is returned without a read.
// timeoutMs bounds the whole read, quietLimitMs the gap since the last byte of a message that has
// begun; a negative value switches either off.
TestServer::ReadOutcome TestServer::ReadMessage(int fd, std::string& buffer, int timeoutMs,
                                                int quietLimitMs) const {
    ReadOutcome out;
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + std::chrono::milliseconds(timeoutMs);
    // A message that has begun must go on arriving.
    auto lastByte = start;
    bool quiet = false;
    auto timedOut = [&] {
        out.Result = ReadOutcome::What::TimedOut;
        out.Raw = std::move(buffer);
        buffer.clear();
        return out;
    };
    for (;;) {
        // Parse once the message count says all bytes are in, or when the stream goes quiet
        // (a count that says more than was sent must not hold the reply back for ever).
        std::size_t due = 0;
        bool countReadable = buffer.size() >= 10;
        for (std::size_t i = 5; countReadable && i < 10; ++i)
            countReadable = buffer[i] >= '0' && buffer[i] <= '9';
        // Five digits follow the five-byte mark: "{HVN}00012" makes 22 bytes due. stoul sees
        // nothing but digits, at most 99999, so it cannot throw.
        if (countReadable)
            due = 10 + static_cast<std::size_t>(std::stoul(buffer.substr(5, 5)));
        const bool badMark = buffer.size() >= 5 && buffer.compare(0, 5, "{HVN}") != 0;
        // A wrong mark or an unreadable count goes to the parser at once, as more bytes would not
        // mend it.
        if (!buffer.empty() && (badMark || (buffer.size() >= 10 && !countReadable) ||
                                (countReadable && buffer.size() >= due) || quiet)) {
            ParseResult parsed = ParseMessage(buffer);
            if (parsed.Outcome == ParseResult::Status::Complete) {
                out.Result = ReadOutcome::What::Message;
                out.Raw = buffer.substr(0, parsed.Consumed);
                buffer.erase(0, parsed.Consumed);
                out.Parsed = std::move(parsed);
                return out;
            }
            if (parsed.Outcome == ParseResult::Status::Broken) {
                out.Result = ReadOutcome::What::Broken;
                out.Raw = std::move(buffer);
                buffer.clear();
                out.Parsed = std::move(parsed);
                return out;
            }
        }
        int wait = -1;
        if (timeoutMs >= 0) {
            wait = MillisecondsLeft(until);
            if (wait <= 0)
                return timedOut();
        }
        if (!buffer.empty() && quietLimitMs >= 0) {
            const int left = MillisecondsLeft(lastByte + std::chrono::milliseconds(quietLimitMs));
            if (left <= 0)
                return timedOut();
            wait = wait < 0 ? left : std::min(wait, left);
        }
        // After 300 ms without a byte the buffer is parsed as it stands. If it is still
        // incomplete, quiet remains set and the next wait runs to the real limits.
        if (!buffer.empty() && !quiet)
            wait = wait < 0 ? 300 : std::min(wait, 300);
        const int ready = WaitReadable(fd, wait);
        if (ready < 0) {
            out.Result = ReadOutcome::What::Stopped;
            return out;
        }
        if (ready == 0) {
            quiet = !buffer.empty();
            continue;
        }
        quiet = false;
        char chunk[kReadChunk];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            buffer.append(chunk, static_cast<std::size_t>(n));
            lastByte = std::chrono::steady_clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        out.Result = ReadOutcome::What::Closed;
        // A receive error other than EINTR counts as a reset.
        out.End = n == 0 ? ConnectionEnd::Orderly : ConnectionEnd::Reset;
        out.Raw = std::move(buffer);
        buffer.clear();
        return out;
    }
}

// Reads and drops what the peer still sends until it closes, resets or the time is up. Arriving
// bytes do not extend the time, and a stop also gives Open.
ConnectionEnd TestServer::AwaitEnd(int fd, int timeoutMs) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || WaitReadable(fd, static_cast<int>(left)) != 1)
            return ConnectionEnd::Open;
        char chunk[512];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n == 0)
            return ConnectionEnd::Orderly;
        if (n < 0 && errno != EINTR)
            return ConnectionEnd::Reset;
    }
}

} // namespace orvek::testserver
