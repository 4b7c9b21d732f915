/*
 * Gives the server tests their shared steps: NewBroker prepares a broker that the test still has
 * to connect, the procedure lists are read from the server's recorded exchanges, and TearDown
 * checks that nothing was left behind.
 */
#include "tests/core/BrokerTestSupport.h"

#include "platform/Sockets.h"

namespace orvek::test {

void ServerFixture::TearDown() {
    // Every broker of the test is gone: no link may be left open, no socket layer started.
    EXPECT_EQ(sock::StartupCount(), 0);
    // front() is evaluated only when the check fails, so it is not called on an empty list.
    EXPECT_TRUE(server.Violations().empty()) << server.Violations().front();
    server.Stop();
}

std::unique_ptr<TRPCBroker> ServerFixture::NewBroker(const std::string& codes) {
    auto broker = std::make_unique<TRPCBroker>();
    broker->SetName("RPCBroker1");
    broker->SetServer("127.0.0.1");
    // The port comes from the running server, so SetUp must have started it.
    broker->SetListenerPort(server.Port());
    broker->SetSignOnCodes(codes);
    return broker;
}

std::vector<std::string> ServerFixture::Procedures() const {
    std::vector<std::string> names;
    for (const auto& e : server.Exchanges())
        names.push_back(e.Procedure);
    return names;
}

std::vector<std::string> ServerFixture::ProceduresOfSession(int session) const {
    std::vector<std::string> names;
    for (const auto& e : server.Exchanges())
        if (e.Session == session)
            names.push_back(e.Procedure);
    return names;
}

std::vector<std::string> ServerFixture::WindowlessSignOn() {
    return {"#HANDSHAKE#",      "KQN SIGNON SETUP",  "KQN AV CODE",
            "KQN DIVISION GET", "KQN GET USER INFO", "HVN CREATE CONTEXT"};
}

} // namespace orvek::test
