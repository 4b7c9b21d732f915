// orvek-authproxy: a stand-in authentication proxy for tests and site rehearsals. It answers a
// token request for one workstation account (the account it runs as, or the one named) from a
// small accounts file. It never logs a token.

#include "platform/Errors.h"
#include "platform/ProxyChannel.h"
#include "tools/authproxy/ProxyAccounts.h"
#include "tools/authproxy/ProxyArguments.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace orvek;
using namespace orvek::authproxy;

namespace {

constexpr int kMaxClients = 32;
// Tested before each read of up to 512 bytes, so a request can grow to 4608 bytes before the loop
// gives up on it.
constexpr std::size_t kMaxRequest = 4096;

// Raised only by the accept loop and lowered by each Serve thread as it ends, so the limit test
// cannot be overtaken by another increment.
std::atomic<int> g_clients{0};
int g_stopPipe[2] = {-1, -1};

// Only write is called, which is allowed inside a signal handler; the byte makes the pipe readable
// and so wakes the poll in main.
void OnSignal(int) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_stopPipe[1], &c, 1);
}

// Uses the effective user; without a passwd entry the number stands in for the name, such as
// "1000".
std::string RunningAccount() {
    if (const passwd* pw = ::getpwuid(::geteuid()))
        return pw->pw_name;
    return std::to_string(::geteuid());
}

// Sleeps up to the time given; false when the client went away meanwhile.
bool Pause(int fd, std::chrono::milliseconds time) {
    if (time.count() <= 0)
        return true;
    // Only a hang-up or an error can end this poll early, since POLLIN is not requested and
    // further bytes from the client do not cut the delay short. A client that shuts down just its
    // sending side counts as gone too.
    pollfd p{fd, POLLRDHUP, 0};
    const int r = ::poll(&p, 1, static_cast<int>(time.count()));
    return r == 0;
}

// Runs on a detached thread and owns fd, closing it on every path. The accounts and behaviour
// belong to main and are read without a lock, which works because nothing changes them once
// clients are accepted.
void Serve(int fd, const std::map<std::string, Account>* accounts, const Behaviour* behaviour,
           std::chrono::seconds requestLimit, std::string peer) {
    std::string request;
    char buffer[512];
    bool complete = false;
    // The whole request within the limit: a client dripping a byte now and then holds a slot
    // no longer than one that sends nothing.
    const auto until = std::chrono::steady_clock::now() + requestLimit;
    while (!complete && request.size() <= kMaxRequest) {
        // Rounded up so that a remainder of 0.4 ms waits 1 ms; cut down to 0, it would end the
        // request before its limit.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                .count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
            std::cerr << "authproxy: request from " << peer << " not complete within "
                      << requestLimit.count() << " s, connection closed\n";
            break;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        request.append(buffer, static_cast<std::size_t>(n));
        if (const auto end = request.find('\n'); end != std::string::npos) {
            request.resize(end);
            if (!request.empty() && request.back() == '\r')
                request.pop_back();
            complete = true;
        }
    }
    if (complete && behaviour->mode == Mode::NeverAnswer) {
        std::cerr << "authproxy: request from " << peer << " held without an answer\n";
        // Holds the connection until the client leaves or an hour passes; it takes up one of the
        // client slots all that time.
        Pause(fd, std::chrono::hours(1));
    } else if (complete && Pause(fd, behaviour->delay)) {
        const std::string reply = Answer(*accounts, *behaviour, request) + "\n";
        // Logged before the answer goes, so that a client holding its answer finds the line.
        // The token stays out of the log: only the status and the account.
        std::cerr << "authproxy: request from " << peer << " for " << request << ": status "
                  << reply.substr(0, reply.find('^')) << ", account " << behaviour->account
                  << std::endl;
        [[maybe_unused]] const ssize_t n = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    ::close(fd);
    --g_clients;
}

} // namespace

int main(int argc, char** argv) {
    ProxyArguments args;
    try {
        // The account name is looked up even when --account replaces it, as it serves as the
        // default.
        args = ParseProxyArguments(std::vector<std::string>(argv + 1, argv + argc),
                                   proxy::ProxyPort(), RunningAccount());
    } catch (const cli::UsageError& e) {
        std::cerr << "orvek-authproxy: " << e.Message << "\n\n" << ProxyUsageText();
        return 2;
    }
    if (args.Help) {
        std::cout << ProxyUsageText();
        return 0;
    }
    if (args.Version) {
        std::cout << cli::VersionLine("orvek-authproxy", ORVEK_VERSION);
        return 0;
    }
    const int port = args.Port;
    const std::string& bind = args.Bind;
    const Behaviour& behaviour = args.Answering;

    std::map<std::string, Account> accounts;
    try {
        // Without --accounts the table stays empty, and a valid request is answered with "-1^"
        // unless the mode is NeverAnswer.
        if (!args.AccountsFile.empty())
            accounts = LoadAccounts(args.AccountsFile);
    } catch (const Exception& e) {
        std::cerr << "orvek-authproxy: " << e.what() << "\n";
        return 2;
    }

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, bind.c_str(), &address.sin_addr) != 1) {
        std::cerr << "orvek-authproxy: --bind takes a dotted IPv4 address, not \"" << bind
                  << "\"\n";
        return 2;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
        ::listen(listener, 16)) {
        std::cerr << "orvek-authproxy: cannot listen on " << bind << ":" << port << ": "
                  << std::strerror(errno) << "\n";
        return 1;
    }
    // Reads the bound address back, because with port 0 the real port is known only now. The line
    // below is flushed at once, so a script waiting for the port can read it through a pipe.
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    std::cout << "listening on " << bind << ":" << ntohs(address.sin_port) << std::endl;

    // The pipe must exist before the handlers are installed, since they write to it.
    if (::pipe2(g_stopPipe, O_CLOEXEC) != 0)
        return 1;
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);

    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {g_stopPipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            // A stop signal can itself interrupt the poll; the next round then finds the byte in
            // the pipe.
            if (errno == EINTR)
                continue;
            break;
        }
        // Looked at before the listener, so a connection arriving together with the stop signal is
        // not accepted.
        if (fds[1].revents)
            break;
        sockaddr_in peer{};
        socklen_t peerSize = sizeof peer;
        const int fd =
            ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peerSize, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        if (g_clients.load() >= kMaxClients) {
            std::cerr << "authproxy: too many clients, connection refused\n";
            ::close(fd);
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        // Counted before the thread starts, so that its decrement cannot come first and the next
        // accept already sees this client.
        ++g_clients;
        std::thread(Serve, fd, &accounts, &behaviour, args.RequestLimit, std::string(text))
            .detach();
    }
    // Leaving through _Exit runs no destructors, so detached threads never see the accounts or
    // behaviour destroyed under them.
    std::cerr << "authproxy: stopped\n";
    // Threads still holding a client end with the process.
    std::_Exit(0);
}
