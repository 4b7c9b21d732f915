// The client of one authentication proxy against the stand-in proxy program over 127.0.0.1: the
// request line, the status form of the answer, the errors of a proxy that cannot be reached, and
// which names count as this computer.

#include "broker/signon/AuthProxy.h"
#include "platform/ProxyChannel.h"
#include "tests/sso/ProxyProcess.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <thread>
#include <vector>

namespace orvek {
namespace {

using namespace std::chrono_literals;
using test::ProxyProcess;
using test::ScopedEnv;
using test::TempDir;

std::string Upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(AuthProxy, NamesOfThisComputerAreTakenByTheirPrefix) {
    const std::string self = ThisComputerName();
    ASSERT_FALSE(self.empty());
    const struct {
        std::string name;
        bool local;
    } cases[] = {
        {self, true},
        {Upper(self), true},                      // without regard to case
        {self + ".pharmacy.example.org", true},   // with a domain
        {self + "2", true},                       // a longer name that begins with it
        {self.substr(0, self.size() - 1), false}, // shorter
        {"x" + self, false},                      // another name
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsThisComputer(c.name), c.local) << "'" << c.name << "'";
}

TEST(AuthProxy, AProxyOnThisComputerIssuesATokenForTheServersAddress) {
    TempDir dir;
    ProxyProcess proxy({"--accounts", test::WriteAccounts(dir.Path(), 0, "TOKEN-1")});
    ScopedEnv port("ORVEK_AUTHPROXY_PORT", std::to_string(proxy.Port()));
    TAPi api;
    api.SetAPServer(ThisComputerName() + ".example.org");
    api.ServerAddress = "127.0.0.1";
    api.Port = 9200;
    EXPECT_EQ(api.FetchProxyToken(), "0^^TOKEN-1^" + test::ThisAccount());
    EXPECT_TRUE(api.Connected());
    // What the proxy saw, without the token.
    const std::string log = proxy.Log();
    EXPECT_NE(log.find("for 127.0.0.1,9200: status 0"), std::string::npos) << log;
    EXPECT_EQ(log.find("TOKEN-1"), std::string::npos) << log;
    api.SetAPServer("another"); // drops the proxy object
    EXPECT_FALSE(api.Connected());
}

TEST(AuthProxy, AProxyThatCannotBeReachedIsTheConnectError) {
    TempDir dir;
    int unused;
    {
        ProxyProcess gone({});
        unused = gone.Port();
    }
    ScopedEnv port("ORVEK_AUTHPROXY_PORT", std::to_string(unused));
    TAPi api;
    api.SetAPServer(ThisComputerName());
    api.ServerAddress = "127.0.0.1";
    api.Port = 9200;
    try {
        api.FetchProxyToken();
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_STREQ(
            e.what(),
            ("Could not launch or connect to AuthProxy on Server " + ThisComputerName()).c_str());
    }
}

TEST(AuthProxy, ABlankProxyNameCannotConnect) {
    TAPi api;
    try {
        api.SetConnected(true);
        FAIL() << "no error";
    } catch (const EAuthProxyException& e) {
        EXPECT_STREQ(e.what(), "TAPI.SetConnected - internal error - APServer is blank");
    }
}

TEST(ProxyChannel, ACallThatWaitsEndsAtItsLimitOrAtOnceWhenCut) {
    ProxyProcess silent({"--never-answer"});
    {
        proxy::ProxyCall call;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(call.Run("127.0.0.1", silent.Port(), "127.0.0.1,9200", 300ms), EFileError);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    }
    proxy::ProxyCall call;
    std::thread cutter([&] {
        std::this_thread::sleep_for(200ms);
        call.Cut();
    });
    const auto start = std::chrono::steady_clock::now();
    try {
        call.Run("127.0.0.1", silent.Port(), "127.0.0.1,9200", 30s);
        ADD_FAILURE() << "no error";
    } catch (const EFileError& e) {
        EXPECT_STREQ(e.what(), "the request was cancelled");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    cutter.join();
}

// A one-connection proxy that answers its request with the pieces given, then closes.
class ScriptedProxy {
public:
    explicit ScriptedProxy(std::vector<std::string> pieces)
        : listener_(test::ListenOnLoopback(1, port_)) {
        EXPECT_GE(listener_, 0);
        thread_ = std::thread([this, pieces = std::move(pieces)] {
            // 20 ms apart, so that the client reads them apart.
            test::AnswerRequestLine(::accept(listener_, nullptr, nullptr), pieces, 20ms);
        });
    }
    ~ScriptedProxy() {
        thread_.join();
        ::close(listener_);
    }
    int Port() const { return port_; }

private:
    int port_ = 0;
    int listener_ = -1;
    std::thread thread_;
};

TEST(ProxyChannel, AReplyLineLongerThanTheLimitIsRefusedHoweverItArrives) {
    const std::string atLimit(proxy::kMaxReplyLine, 'a');
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        bool taken;
    };
    // A line one byte past the limit was taken when its line feed came in the same piece.
    for (const Case& c : {Case{"past the limit, one piece", {atLimit + "b\n"}, false},
                          Case{"past the limit, LF alone", {atLimit + "b", "\n"}, false},
                          Case{"at the limit, LF after its CR", {atLimit + "\r", "\n"}, true},
                          Case{"at the limit, one piece", {atLimit + "\n"}, true}}) {
        ScriptedProxy scripted(c.pieces);
        proxy::ProxyCall call;
        try {
            EXPECT_EQ(call.Run("127.0.0.1", scripted.Port(), "x", 5s), atLimit) << c.what;
            EXPECT_TRUE(c.taken) << c.what;
        } catch (const EFileError& e) {
            EXPECT_FALSE(c.taken) << c.what;
            EXPECT_STREQ(e.what(), "the proxy's reply is too long") << c.what;
        }
    }
}

} // namespace
} // namespace orvek
