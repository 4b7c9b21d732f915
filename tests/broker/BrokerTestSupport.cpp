/*
 * Prepares what the broker tests run against and checks it again after each one. The base
 * fixture's constructor calls EnsureCoreApplication, and TestSite supplies the users that the
 * fixture's server is built with. SetUp starts that server before a test body asks NewBroker for a
 * broker aimed at its port. The procedure lists read back what the server recorded, in order, for
 * comparison with sequences such as WindowlessSignOn. TearDown checks for leftovers before it
 * stops the server.
 */
#include "tests/broker/BrokerTestSupport.h"

#include "platform/Sockets.h"

#include <QCoreApplication>

namespace orvek::test {

void EnsureCoreApplication() {
    if (QCoreApplication::instance())
        return;
    // QCoreApplication keeps referring to argc and argv, so they must live as long as it does;
    // plain locals would dangle after the return.
    static int argc = 1;
    static char name[] = "broker_tests";
    static char* argv[] = {name, nullptr};
    // Kept for the life of the process: destroying it among the static objects at exit would
    // run after parts of Qt are gone.
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
}

testserver::Site TestSite() {
    testserver::Site site;
    site.KeepAlive = "90";
    testserver::SiteUser ann;
    ann.Key = "ANN";
    ann.AccessCode = "ANN12345";
    ann.VerifyCode = "ANNVC123";
    ann.Number = "42";
    ann.Name = "ANN,PHARMACIST";
    ann.StandardName = "Ann Pharmacist";
    ann.Title = "PHARMACIST";
    ann.Service = "PHARMACY";
    ann.Language = "EN";
    ann.Contexts = {"ZRM GUI UPLOAD"};
    site.Users.push_back(ann);

    // Each further user starts as a copy of Ann, so a field set on her above also reaches the
    // others unless overridden.
    testserver::SiteUser multi = ann;
    multi.Key = "MULTI";
    multi.AccessCode = "MULTI001";
    multi.VerifyCode = "MULTI002";
    multi.Number = "43";
    multi.Name = "MULTI,DIVISION";
    multi.Divisions = {"1^MAIN^500^1", "2^EAST^10^0", "3^WEST^9^1"};
    site.Users.push_back(multi);

    testserver::SiteUser expired = ann;
    expired.Key = "EXPIRED";
    expired.AccessCode = "EXPIRED1";
    expired.VerifyCode = "OLDCODE1";
    expired.Number = "44";
    expired.VerifyExpired = true;
    site.Users.push_back(expired);

    testserver::SiteUser locked = ann;
    locked.Key = "LOCKED";
    locked.AccessCode = "LOCKED01";
    locked.VerifyCode = "LOCKED02";
    locked.Number = "45";
    locked.RefusedReason = "This account is locked.";
    site.Users.push_back(locked);
    return site;
}

void ServerFixture::TearDown() {
    // Every broker of the test is gone: no link may be left open, no socket layer started.
    EXPECT_EQ(sock::StartupCount(), 0);
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(server.Violations().empty()) << server.Violations().front();
    server.Stop();
}

std::unique_ptr<TRPCBroker> ServerFixture::NewBroker(const std::string& codes) {
    auto broker = std::make_unique<TRPCBroker>();
    broker->SetName("RPCBroker1");
    broker->SetServer("127.0.0.1");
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

// Ends at context creation without "#BYE#", so a list taken after a sign-off is longer.
std::vector<std::string> ServerFixture::WindowlessSignOn() {
    return {"#HANDSHAKE#",      "KQN SIGNON SETUP",  "KQN AV CODE",
            "KQN DIVISION GET", "KQN GET USER INFO", "HVN CREATE CONTEXT"};
}

} // namespace orvek::test
