// The socket stand-in over 127.0.0.1: Windows Sockets error numbers, the counted start and
// release, handle 0 as "none", the blocking hook and deadlines, and sends without SIGPIPE.

#include "TransportFixture.h"

#include "platform/Context.h"
#include "platform/Sockets.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <thread>

namespace orvek {
namespace {

using sock::TSocket;
using Clock = std::chrono::steady_clock;

class SocketLayer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(sock::Startup(), 0); }
    void TearDown() override {
        while (sock::StartupCount() > 0)
            sock::Cleanup();
    }

    // A listener on a free port of 127.0.0.1, a client connected to it and the accepted end.
    void Connect() {
        listener = sock::OpenSocket();
        ASSERT_NE(listener, sock::kNoSocket);
        ASSERT_EQ(sock::Bind(listener, {0x7F000001, 0}), 0);
        ASSERT_EQ(sock::Listen(listener, 1), 0);
        sock::Address at;
        ASSERT_EQ(sock::GetSockName(listener, &at), 0);
        client = sock::OpenSocket();
        ASSERT_EQ(sock::Connect(client, at), 0);
        server = sock::Accept(listener, nullptr);
        ASSERT_NE(server, sock::kNoSocket);
    }

    TSocket listener = sock::kNoSocket;
    TSocket client = sock::kNoSocket;
    TSocket server = sock::kNoSocket;
};

// Cancels the blocking call once its time has come.
class CancelAt final : public sock::BlockingHook {
public:
    explicit CancelAt(Clock::time_point when) : when_(when) {}
    std::optional<Clock::time_point> Run() override {
        ++runs;
        if (Clock::now() >= when_) {
            sock::CancelBlockingCall();
            return std::nullopt;
        }
        return when_;
    }
    int runs = 0;

private:
    Clock::time_point when_;
};

TEST(SocketErrors, ErrnoReadsInWindowsSocketsNumbering) {
    const std::pair<int, int> cases[] = {
        {EINTR, 10004},         {ENOTSOCK, 10038},    {EMSGSIZE, 10040},     {EADDRINUSE, 10048},
        {EADDRNOTAVAIL, 10049}, {ENETUNREACH, 10051}, {ECONNABORTED, 10053}, {ECONNRESET, 10054},
        {EPIPE, 10058},         {ETIMEDOUT, 10060},   {ECONNREFUSED, 10061}, {EHOSTUNREACH, 10065},
    };
    for (const auto& [error, wsa] : cases)
        EXPECT_EQ(sock::ErrnoToWsa(error), wsa) << "errno " << error;
}

TEST(SocketErrors, DottedAddressesAreParsedStrictly) {
    EXPECT_EQ(sock::ParseDottedAddress("127.0.0.1"), 0x7F000001u);
    EXPECT_EQ(sock::ParseDottedAddress("10.1.2.3"), 0x0A010203u);
    EXPECT_EQ(sock::ParseDottedAddress("255.255.255.255"), 0xFFFFFFFFu);
    EXPECT_EQ(sock::ParseDottedAddress("0.0.0.0"), 0u);
    for (const char* bad :
         {"", "127.1", "256.0.0.1", "01.2.3.4", "1.2.3.4 ", " 1.2.3.4", "1.2.3.4.5", "1..2.3",
          "1.2.3.", "a.b.c.d", "0x7f.0.0.1", "1234.1.1.1", "1.2.3.-4", "localhost"})
        EXPECT_FALSE(sock::ParseDottedAddress(bad).has_value()) << "'" << bad << "'";
    EXPECT_EQ(sock::FormatDottedAddress(0x0A010203u), "10.1.2.3");
}

TEST(SocketStartup, NothingWorksBeforeStartAndTheLastReleaseDiscardsTheRest) {
    ASSERT_EQ(sock::StartupCount(), 0);
    EXPECT_EQ(sock::OpenSocket(), sock::kNoSocket);
    EXPECT_EQ(sock::LastError(), 10093);
    EXPECT_EQ(sock::Cleanup(), sock::kSocketError);
    EXPECT_EQ(sock::LastError(), 10093);

    const int before = test::OpenDescriptorCount();
    ASSERT_EQ(sock::Startup(), 0);
    ASSERT_EQ(sock::Startup(), 0);
    CancelAt hook(Clock::now());
    ASSERT_EQ(sock::SetBlockingHook(&hook), 0);
    const TSocket a = sock::OpenSocket();
    const TSocket b = sock::OpenSocket();
    ASSERT_NE(a, sock::kNoSocket);
    ASSERT_NE(b, sock::kNoSocket);
    EXPECT_EQ(test::OpenDescriptorCount(), before + 2);

    EXPECT_EQ(sock::Cleanup(), 0);
    EXPECT_EQ(sock::OpenSocketCount(), 2) << "one start is still counted";
    EXPECT_EQ(sock::CurrentBlockingHook(), &hook);
    EXPECT_EQ(sock::Cleanup(), 0);
    EXPECT_EQ(sock::OpenSocketCount(), 0);
    EXPECT_EQ(sock::CurrentBlockingHook(), nullptr);
    EXPECT_EQ(test::OpenDescriptorCount(), before);
}

// The layer is a part of the context: a context of its own starts unstarted, and one that goes
// with sockets still open closes them, so that the next case finds none of them.
TEST(SocketStartup, EachContextHasItsOwnLayerAndClosesWhatIsLeftOpen) {
    const int before = test::OpenDescriptorCount();
    ASSERT_EQ(sock::Startup(), 0);
    const TSocket outer = sock::OpenSocket();
    ASSERT_NE(outer, sock::kNoSocket);
    {
        Context inner;
        const ScopedContext current(inner);
        EXPECT_EQ(sock::StartupCount(), 0);
        EXPECT_EQ(sock::OpenSocketCount(), 0);
        ASSERT_EQ(sock::Startup(), 0);
        ASSERT_NE(sock::OpenSocket(), sock::kNoSocket);
        ASSERT_NE(sock::OpenSocket(), sock::kNoSocket);
        EXPECT_EQ(test::OpenDescriptorCount(), before + 3);
    }
    EXPECT_EQ(test::OpenDescriptorCount(), before + 1) << "the inner context's sockets are closed";
    EXPECT_EQ(sock::StartupCount(), 1);
    EXPECT_EQ(sock::OpenSocketCount(), 1);
    EXPECT_EQ(sock::Cleanup(), 0);
    EXPECT_EQ(test::OpenDescriptorCount(), before);
}

TEST_F(SocketLayer, HandleZeroAndClosedHandlesAreNotSockets) {
    char byte = 0;
    EXPECT_EQ(sock::Send(sock::kNoSocket, "x", 1), sock::kSocketError);
    EXPECT_EQ(sock::LastError(), 10038);
    EXPECT_EQ(sock::Recv(sock::kNoSocket, &byte, 1), sock::kSocketError);
    EXPECT_EQ(sock::LastError(), 10038);
    // Standard error is open, but it is no socket of this layer and is left alone.
    EXPECT_EQ(sock::Send(STDERR_FILENO, "x", 1), sock::kSocketError);
    EXPECT_EQ(sock::LastError(), 10038);

    TSocket s = sock::OpenSocket();
    const TSocket copy = s;
    EXPECT_EQ(sock::CloseSocket(s), 0);
    EXPECT_EQ(s, sock::kNoSocket) << "a closed handle reads as none at once";
    EXPECT_EQ(sock::Recv(copy, &byte, 1), sock::kSocketError);
    EXPECT_EQ(sock::LastError(), 10038);
}

TEST_F(SocketLayer, DescriptorZeroIsNeverHandedOut) {
    const int saved = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    ASSERT_GE(saved, 0);
    ::close(STDIN_FILENO);
    const TSocket s = sock::OpenSocket();
    const int zeroStillFree = ::fcntl(0, F_GETFD);
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    EXPECT_GT(s, 0);
    EXPECT_EQ(zeroStillFree, -1);
}

TEST_F(SocketLayer, ConnectRefusedAndToNowhere) {
    // A port that was free a moment ago: nothing listens there now.
    TSocket probe = sock::OpenSocket();
    ASSERT_EQ(sock::Bind(probe, {0x7F000001, 0}), 0);
    sock::Address at;
    ASSERT_EQ(sock::GetSockName(probe, &at), 0);
    sock::CloseSocket(probe);

    const TSocket s = sock::OpenSocket();
    EXPECT_EQ(sock::Connect(s, at), sock::kSocketError);
    EXPECT_EQ(sock::LastError(), 10061);

    const TSocket t = sock::OpenSocket();
    EXPECT_EQ(sock::Connect(t, {0, at.Port}), sock::kSocketError);
    EXPECT_EQ(sock::LastError(), 10049) << "0.0.0.0 must not reach this machine";
}

TEST_F(SocketLayer, TheHookCutsAWaitingReceiveWith10004) {
    Connect();
    CancelAt hook(Clock::now() + std::chrono::milliseconds(100));
    ASSERT_EQ(sock::SetBlockingHook(&hook), 0);
    char buffer[16];
    const auto start = Clock::now();
    EXPECT_EQ(sock::Recv(client, buffer, sizeof buffer), sock::kSocketError);
    EXPECT_EQ(sock::LastError(), 10004);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_GE(hook.runs, 2) << "the hook runs when the wait starts and when its time comes";
    EXPECT_FALSE(sock::IsBlocking());

    // Data that is there is taken without waiting, whatever the hook would say.
    ASSERT_EQ(sock::Send(server, "abc", 3), 3);
    EXPECT_EQ(sock::Recv(client, buffer, sizeof buffer), 3);
}

TEST_F(SocketLayer, AReceiveThatWaitsFirstTakesWhatCameAndIsCutAsAnyOther) {
    Connect();
    char buffer[16];
    // Bytes that come while it waits.
    std::thread later([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sock::Send(server, "late", 4);
    });
    EXPECT_EQ(sock::RecvAfterWait(client, buffer, sizeof buffer), 4);
    later.join();

    // A hook that cuts every wait at once: bytes that are there are taken all the same, and
    // without them the receive fails as Recv does.
    CancelAt hook(Clock::now());
    ASSERT_EQ(sock::SetBlockingHook(&hook), 0);
    ASSERT_EQ(sock::Send(server, "abc", 3), 3); // over 127.0.0.1, there when Send returns
    EXPECT_EQ(sock::RecvAfterWait(client, buffer, sizeof buffer), 3);
    EXPECT_EQ(sock::RecvAfterWait(client, buffer, sizeof buffer), sock::kSocketError);
    EXPECT_EQ(sock::LastError(), 10004);
    EXPECT_FALSE(sock::IsBlocking());
}

// With a limit seconds away, the receive waits inside the kernel. The link's other calls still
// never wait there, and a link that its owner makes non-blocking again is waited on, not spun on.
TEST_F(SocketLayer, AReceiveThatWaitsInTheKernelLeavesTheOtherCallsAsTheyWere) {
    Connect();
    CancelAt far(Clock::now() + std::chrono::seconds(10));
    ASSERT_EQ(sock::SetBlockingHook(&far), 0);
    const auto sendLater = [this] {
        return std::thread([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            sock::Send(server, "late", 4);
        });
    };
    char buffer[16];
    std::thread later = sendLater();
    EXPECT_EQ(sock::RecvAfterWait(client, buffer, sizeof buffer), 4);
    later.join();

    // Recv still looks first and then waits only as long as the hook allows.
    CancelAt soon(Clock::now() + std::chrono::milliseconds(50));
    ASSERT_EQ(sock::SetBlockingHook(&soon), 0);
    const auto start = Clock::now();
    EXPECT_EQ(sock::Recv(client, buffer, sizeof buffer), sock::kSocketError);
    EXPECT_EQ(sock::LastError(), 10004);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));

    ASSERT_EQ(sock::SetBlockingHook(&far), 0);
    ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);
    timespec before{}, after{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    later = sendLater();
    EXPECT_EQ(sock::RecvAfterWait(client, buffer, sizeof buffer), 4);
    later.join();
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    const double busyMs =
        (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
    EXPECT_LT(busyMs, 20.0) << "the wait for the late bytes turned in a loop";
    EXPECT_FALSE(sock::IsBlocking());
}

TEST_F(SocketLayer, AcceptWithADeadlineTimesOutWith10060) {
    listener = sock::OpenSocket();
    ASSERT_EQ(sock::Bind(listener, {0x7F000001, 0}), 0);
    ASSERT_EQ(sock::Listen(listener, 1), 0);
    EXPECT_EQ(sock::Accept(listener, nullptr, Clock::now() + std::chrono::milliseconds(50)),
              sock::kNoSocket);
    EXPECT_EQ(sock::LastError(), 10060);
}

TEST_F(SocketLayer, AnOrderlyCloseReadsAsZeroBytes) {
    Connect();
    char buffer[16];
    ASSERT_EQ(sock::CloseSocket(server), 0);
    EXPECT_EQ(sock::Recv(client, buffer, sizeof buffer), 0);
    EXPECT_EQ(sock::LastError(), 10101);
}

TEST_F(SocketLayer, SendingToAResetPeerFailsWithoutSigpipe) {
    Connect();
    ASSERT_EQ(sock::SetLinger(server, true, 0), 0);
    ASSERT_EQ(sock::CloseSocket(server), 0);
    const std::string block(65536, 'x');
    long result = 0;
    for (int i = 0; i < 64 && result >= 0; ++i)
        result = sock::Send(client, block.data(), block.size());
    EXPECT_EQ(result, sock::kSocketError);
    EXPECT_TRUE(sock::LastError() == 10054 || sock::LastError() == 10058) << sock::LastError();
}

TEST_F(SocketLayer, SendWritesEveryByteOfALargeBlock) {
    Connect();
    // Larger than the socket buffers: the send must wait for the reader and go on.
    const std::string block(8 * 1024 * 1024, 'y');
    std::size_t received = 0;
    std::thread reader([&] {
        std::string buffer(65536, '\0');
        while (received < block.size()) {
            const long n = sock::Recv(server, buffer.data(), buffer.size());
            if (n <= 0)
                break;
            received += static_cast<std::size_t>(n);
        }
    });
    EXPECT_EQ(sock::Send(client, block.data(), block.size()), static_cast<long>(block.size()));
    reader.join();
    EXPECT_EQ(received, block.size());
}

// Parts sent as one stream, each byte once and in order, also when the socket takes them in
// pieces that end inside a part.
TEST_F(SocketLayer, SendPartsWritesThePartsInOrderAsOneStream) {
    Connect();
    std::string big(6 * 1024 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 23);
    const std::string_view parts[] = {"{HVN}", "", big, "x"};
    const std::string expected = "{HVN}" + big + "x";
    std::string received;
    std::thread reader([&] {
        std::string buffer(40000, '\0');
        while (received.size() < expected.size()) {
            const long n = sock::Recv(server, buffer.data(), buffer.size());
            if (n <= 0)
                break;
            received.append(buffer.data(), static_cast<std::size_t>(n));
        }
    });
    EXPECT_EQ(sock::SendParts(client, parts), static_cast<long>(expected.size()));
    reader.join();
    EXPECT_TRUE(received == expected) << "received " << received.size() << " bytes";

    EXPECT_EQ(sock::SendParts(sock::kNoSocket, parts), sock::kSocketError);
    EXPECT_EQ(sock::LastError(), sock::kWsaENOTSOCK);
}

} // namespace
} // namespace orvek
