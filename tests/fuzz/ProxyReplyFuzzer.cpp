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
#include "tests/support/LoopbackPeer.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr orvek::fuzz::Checker Check{"proxy reply"};

// What the listener answers to the next request.
std::mutex gMutex;
std::string gReply;
std::size_t gPiece = 1;

void Answer(int fd) {
    std::vector<std::string> pieces;
    {
        std::lock_guard lock(gMutex);
        for (std::size_t at = 0; at < gReply.size(); at += gPiece)
            pieces.push_back(gReply.substr(at, gPiece));
    }
    orvek::test::AnswerRequestLine(fd, pieces);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    int port = 0;
    const int listener = orvek::test::ListenOnLoopback(8, port);
    if (listener < 0)
        std::abort();
    ::setenv("ORVEK_AUTHPROXY_PORT", std::to_string(port).c_str(), 1);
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
