#pragma once
// The stand-in for the authentication proxy's distributed object: one TCP connection to the
// proxy's computer, one request line out, one reply line back (UTF-8). Plain POSIX, safe to run
// on a worker thread; another thread may cut a call that waits.

#include <chrono>
#include <mutex>
#include <string>

namespace orvek::proxy {

// The proxy's port: $ORVEK_AUTHPROXY_PORT, 9300 when unset or not a port number.
int ProxyPort();

// A reply line longer than this is not a proxy's answer.
inline constexpr std::size_t kMaxReplyLine = 64 * 1024;

// One request. Run connects to host (a name or a dotted address; IPv4), sends the line and a line
// feed and returns the reply line without its line end. Everything, the connect included, ends
// within the limit. Raises EFileError on any failure (refused, unreachable, timed out, cut, a
// reply that ends before its line feed or is longer than kMaxReplyLine); the message says which.
class ProxyCall {
public:
    ProxyCall();
    ~ProxyCall();
    ProxyCall(const ProxyCall&) = delete;
    ProxyCall& operator=(const ProxyCall&) = delete;

    std::string Run(const std::string& host, int port, const std::string& line,
                    std::chrono::milliseconds limit);

    // Cuts the connection of a call that waits (from any thread); a call that starts after this
    // fails at once.
    void Cut();

private:
    bool WasCut();
    int Connect(const std::string& host, int port, std::chrono::steady_clock::time_point deadline);

    std::mutex mutex_;
    int fd_ = -1;
    int wake_ = -1; // an eventfd that Cut signals, watched by every wait
    bool cut_ = false;
};

} // namespace orvek::proxy
