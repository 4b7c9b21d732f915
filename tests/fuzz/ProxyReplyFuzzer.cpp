// The authentication proxy's reply line as the single sign-on reads it: through a real
// connection to a listener on 127.0.0.1 that answers with the input (after a run of filler that
// the input sizes, to reach the length limit) in pieces the input sizes. The reply is the bytes
// up to the first line feed, without a CR before it, converted from UTF-8; it is taken when that
// line is at most kMaxReplyLine bytes, whatever the pieces, and refused with the project's
// exception otherwise. Its status, token and account are its pieces 1, 3 and 4, the status read
// as an integer.

#include "broker/core/SignOnReplies.h"
#include "broker/signon/AuthProxy.h"
#include "platform/Errors.h"
#include "platform/ProxyChannel.h"
#include "platform/Text.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/ReferenceText.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr orvek::fuzz::Checker Check{"proxy reply"};

// What the listener answers to the next request.
std::mutex gMutex;
std::string gReply;
std::size_t gPiece = 1;

void Answer(int fd) {
    char c = 0;
    while (::recv(fd, &c, 1, 0) == 1 && c != '\n') {
    }
    std::string reply;
    std::size_t piece = 1;
    {
        std::lock_guard lock(gMutex);
        reply = gReply;
        piece = gPiece;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    for (std::size_t at = 0; at < reply.size();) {
        const ssize_t n =
            ::send(fd, reply.data() + at, std::min(piece, reply.size() - at), MSG_NOSIGNAL);
        if (n <= 0)
            break; // the client gave up on a reply too long
        at += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    while (::recv(fd, &c, 1, 0) > 0) {
    }
    ::close(fd);
}

int Listen() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        std::abort();
    ::setenv("ORVEK_AUTHPROXY_PORT", std::to_string(ntohs(address.sin_port)).c_str(), 1);
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const int listener = Listen();
    std::thread([listener] {
        for (;;) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                Answer(fd);
        }
    }).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::size_t filler = in.ConsumeIntegralInRange<std::size_t>(0, 80) * 1024;
    std::size_t piece = in.ConsumeIntegralInRange<std::size_t>(1, 8192);
    const std::string reply = std::string(filler, 'p') + in.ConsumeRemainingBytesAsString();
    piece = std::max(piece, reply.size() / 256 + 1); // at most 256 sends, so that runs stay quick
    {
        std::lock_guard lock(gMutex);
        gReply = reply;
        gPiece = piece;
    }

    std::optional<std::string> line;
    if (const std::size_t end = reply.find('\n'); end != std::string::npos) {
        line = reply.substr(0, end);
        if (!line->empty() && line->back() == '\r')
            line->pop_back();
        if (line->size() > orvek::proxy::kMaxReplyLine)
            line.reset();
    }

    orvek::TAPi api;
    api.SetAPServer("127.0.0.1");
    api.ServerAddress = "127.0.0.1";
    api.Port = 9200;
    api.RequestLimit = std::chrono::seconds(5);
    std::string answer;
    try {
        answer = api.FetchProxyToken();
    } catch (const orvek::Exception& e) {
        Check(!line, "a reply line was refused:", e.what());
        return 0;
    }
    Check(line.has_value(), "a reply without a line end, or too long, was taken; bytes",
          std::to_string(reply.size()) + " in pieces of " + std::to_string(piece));
    Check(answer == orvek::Utf8ToCp1252(*line), "the answer is not the reply line");
    Check(orvek::Utf8ToCp1252(orvek::Cp1252ToUtf8(answer)) == answer,
          "the answer does not survive the way to UTF-8 and back");

    // Read as the single sign-on reads it.
    Check(orvek::ProxyAnswerToken(answer) == orvek::fuzz::Field(answer, "^", 3), "the token piece");
    Check(orvek::ProxyAnswerAccount(answer) == orvek::fuzz::Field(answer, "^", 4),
          "the account piece");
    const std::string status = orvek::fuzz::Field(answer, "^", 1);
    const std::optional<int> number = orvek::fuzz::Integer(status);
    bool refused = false;
    int read = 0;
    try {
        read = orvek::ProxyAnswerStatus(answer);
    } catch (const orvek::EConvertError&) {
        refused = true;
    }
    Check(refused == !number, "the status is a number or not, wrongly:", status);
    Check(refused || read == *number, "the status read as", std::to_string(read));
    return 0;
}
