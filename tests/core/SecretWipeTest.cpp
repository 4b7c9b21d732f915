// Secrets in freed memory: this program replaces the global operator delete (and the forms of
// operator new that pair with it, over malloc and free). While a test watches, every block that
// its own thread frees is searched for the secret's bytes before it goes back to the allocator;
// the memory is still the program's then, so nothing freed is read. The stand-in server runs on
// threads of its own and is not watched.

#include "broker/core/Login.h"
#include "broker/core/RPCBroker.h"
#include "broker/core/SignOnCalls.h"
#include "broker/core/SignOnProcs.h"
#include "broker/params/Params.h"
#include "broker/wire/BrokerError.h"
#include "broker/wire/Scramble.h"
#include "platform/ProxyChannel.h"
#include "platform/SecretText.h"
#include "tests/core/BrokerTestSupport.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

namespace {

thread_local std::string_view g_watched;
thread_local int g_freedCopies = 0;

void Inspect(void* block) noexcept {
    if (block == nullptr || g_watched.empty())
        return;
    const std::size_t size = malloc_usable_size(block);
    if (memmem(block, size, g_watched.data(), g_watched.size()) != nullptr)
        ++g_freedCopies;
}

void* Allocate(std::size_t size) {
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    Inspect(block);
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    Inspect(block);
    std::free(block);
}
void operator delete(void* block) noexcept {
    Inspect(block);
    std::free(block);
}
void operator delete[](void* block) noexcept {
    Inspect(block);
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    Inspect(block);
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    Inspect(block);
    std::free(block);
}

namespace orvek {
namespace {

// Runs the action while watching for the secret; the number of freed blocks that held it.
int FreedCopiesDuring(std::string_view secret, const std::function<void()>& action) {
    g_freedCopies = 0;
    g_watched = secret;
    try {
        action();
    } catch (...) {
        g_watched = {};
        throw;
    }
    g_watched = {};
    return g_freedCopies;
}

// Long enough for a buffer of its own, and short enough to live inside the string object (and so
// inside the heap-allocated parameter record).
constexpr const char* kSecrets[] = {"SECRET-0123456789-ABCDEFGHIJ-KLMNOP", "SHORT-SECRET1"};

TEST(SecretParams, AMarkedRecordLeavesNoCopyInWhatItFrees) {
    struct Case {
        const char* name;
        bool marked;
        std::function<void(TParams&, std::string_view)> action;
    };
    const Case cases[] = {
        {"cleared", true, [](TParams& p, std::string_view) { p.Clear(); }},
        {"copied, both cleared", true,
         [](TParams& p, std::string_view) {
             TParams kept;
             kept.Assign(p);
             p.Clear();
         }},
        {"replaced by a longer secret", true,
         [](TParams& p, std::string_view) {
             p[0].SetSecretValue("ANOTHER-SECRET-THAT-IS-LONGER-THAN-THE-FIRST-ONE-0123456789");
             p.Clear();
         }},
        {"wiped, then cleared", true,
         [](TParams& p, std::string_view) {
             p[0].Wipe();
             EXPECT_TRUE(p[0].Value.empty());
             EXPECT_FALSE(p[0].HoldsSecret());
             p.Clear();
         }},
        {"list entry of a marked record", true,
         [](TParams& p, std::string_view secret) {
             p[0].Kind = pkList;
             p[0].Mult.SetItem("1", std::string(secret));
             p.Clear();
         }},
        // The watch itself sees a copy that is not wiped.
        {"cleared unmarked", false, [](TParams& p, std::string_view) { p.Clear(); }},
    };
    for (const char* secret : kSecrets) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + secret);
            TParams params;
            params[1].Value = "not secret";
            if (c.marked)
                params[0].SetSecretValue(secret);
            else
                params[0].Value = secret;
            const int copies = FreedCopiesDuring(secret, [&] { c.action(params, secret); });
            if (c.marked)
                EXPECT_EQ(copies, 0);
            else
                EXPECT_GT(copies, 0);
        }
    }
}

class SecretCallTest : public test::ServerFixture {};

// Every way a secret call goes, with the broker clearing its parameters or keeping them: the
// parameter list, the request and the encoder's buffers leave no copy behind, and a kept list
// keeps no secret.
TEST_F(SecretCallTest, ACallWithASecretLeavesNoCopyInFreedMemory) {
    const std::string handle = "APPHANDLE-7F3C9E-0123456789";
    const std::string cvc = ScrambleTextWithRows("OLDCODE1!", 3, 7) + "^" +
                            ScrambleTextWithRows("NEWCODE2!", 5, 11) + "^" +
                            ScrambleTextWithRows("NEWCODE2!", 13, 2);
    struct Case {
        const char* name;
        std::string secret;
        std::function<void(TRPCBroker&)> call;
    };
    const Case cases[] = {
        {"application handle", handle,
         [&](TRPCBroker& b) {
             b.LogIn().SetMode(lmAppHandle);
             b.LogIn().SetAppHandle(handle);
             EXPECT_FALSE(SendApplicationHandle(b)); // a handle the site does not know
         }},
        {"code change", cvc, [&](TRPCBroker& b) { CallWithSecret(b, "KQN CVC", cvc); }},
    };
    for (const bool clearParameters : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (clearParameters ? ", cleared" : ", kept"));
            auto broker = NewBroker();
            broker->SetShowErrorMsgs(semRaise);
            broker->SetConnected(true);
            ASSERT_TRUE(broker->Connected());
            broker->SetClearParameters(clearParameters);
            EXPECT_EQ(FreedCopiesDuring(c.secret, [&] { c.call(*broker); }), 0);
            EXPECT_EQ(broker->Param().Count(), clearParameters ? 0 : 1);
            if (!clearParameters) {
                EXPECT_TRUE(broker->Param()[0].Value.empty());
            }
            EXPECT_FALSE(broker->Param().HoldsSecret());
            EXPECT_EQ(FreedCopiesDuring(c.secret, [&] { broker.reset(); }), 0);
        }
    }
    // The server received every secret as sent.
    int received = 0;
    for (const auto& e : server.Exchanges())
        if (e.Procedure == "KQN AV CODE" || e.Procedure == "KQN CVC")
            received +=
                e.Request.find(e.Procedure == "KQN CVC" ? cvc : handle) != std::string::npos;
    EXPECT_EQ(received, 4);
}

TEST_F(SecretCallTest, AFailedSecretCallLeavesNoCopyInFreedMemory) {
    const std::string secret = "TOKEN-0123456789-ABCDEFGHIJKLMN";
    // Refused before it is built (a byte 0 in another parameter), and on no link at all.
    auto refused = NewBroker();
    refused->SetShowErrorMsgs(semRaise);
    refused->SetConnected(true);
    ASSERT_TRUE(refused->Connected());
    EXPECT_EQ(FreedCopiesDuring(secret,
                                [&] {
                                    TParamRecord& other = refused->Param()[1];
                                    other.Kind = pkLiteral;
                                    other.Value = std::string("A\0B", 3);
                                    EXPECT_THROW(CallWithSecret(*refused, "KQNT TOKEN", secret),
                                                 EBrokerError);
                                }),
              0);
    refused.reset();

    auto unreachable = NewBroker();
    unreachable->SetListenerPort(1); // nothing listens there
    unreachable->SetShowErrorMsgs(semRaise);
    EXPECT_EQ(FreedCopiesDuring(secret,
                                [&] {
                                    try {
                                        CallWithSecret(*unreachable, "KQNT TOKEN", secret);
                                    } catch (const std::exception&) {
                                        // the failed connect, raised
                                    }
                                }),
              0);
}

// The scrambled form of the codes can be turned back: scrambling frees no copy of it.
TEST(SecretScramble, ScramblingFreesNoCopyOfTheScrambledCodes) {
    const std::string plain = "ACCESS-CODE-0123456789;VERIFY-CODE-ABCDEFGH";
    const std::string scrambled = ScrambleTextWithRows(plain, 3, 7);
    const std::string_view body = std::string_view(scrambled).substr(1, scrambled.size() - 2);
    EXPECT_EQ(FreedCopiesDuring(body,
                                [&] {
                                    const SecretText kept(ScrambleTextWithRows(plain, 3, 7));
                                    EXPECT_EQ(kept, scrambled);
                                }),
              0);
}

// The proxy's reply carries a token: a reply that breaks off before its line end leaves no part
// of it behind.
TEST(SecretProxyReply, AReplyThatBreaksOffLeavesNoCopyInFreedMemory) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length), 0);
    static constexpr std::string_view kPartial = "0^^PROXYTOKEN-0123456789-ABCDEFGHIJ";
    std::thread proxy([listener] {
        const int fd = ::accept(listener, nullptr, nullptr);
        char line[256];
        [[maybe_unused]] const ssize_t got = ::recv(fd, line, sizeof line, 0);
        [[maybe_unused]] const ssize_t sent = ::send(fd, kPartial.data(), kPartial.size(), 0);
        ::close(fd); // before the line feed
    });
    const int copies = FreedCopiesDuring(kPartial.substr(3), [&] {
        proxy::ProxyCall call;
        EXPECT_THROW(
            call.Run("127.0.0.1", ntohs(at.sin_port), "server,9200", std::chrono::seconds(5)),
            Exception);
    });
    proxy.join();
    ::close(listener);
    EXPECT_EQ(copies, 0);
}

} // namespace
} // namespace orvek
