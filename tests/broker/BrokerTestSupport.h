#pragma once
// What the broker tests share: a Qt application object for the keep-alive timer, a fresh
// machine hive per test so that the broker's settings start from nothing, and the stand-in
// server on 127.0.0.1 with a small site of users.

#include "broker/RPCBroker.h"
#include "broker/config/Registry.h"
#include "tests/support/TempDir.h"
#include "tools/testserver/TestServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace orvek::test {

// Creates the process's QCoreApplication once (timers need one), unless one exists.
void EnsureCoreApplication();

class BrokerFixture : public ::testing::Test {
protected:
    BrokerFixture() { EnsureCoreApplication(); }

    // Sets a value of "Software\Orvek\Broker".
    void SetBrokerValue(const std::string& name, const std::string& value) {
        RegistryWrite(HKEY_LOCAL_MACHINE, "Software\\Orvek\\Broker", name, value);
    }
    std::string BrokerValue(const std::string& name) {
        return RegistryRead(HKEY_LOCAL_MACHINE, "Software\\Orvek\\Broker", name);
    }

    TempDir dir;
    ScopedEnv hklm{"ORVEK_HKLM", dir.File("HKEY_LOCAL_MACHINE.reg")};
    ScopedEnv hkcu{"ORVEK_HKCU", dir.File("HKEY_CURRENT_USER.reg")};
};

// Codes of the test site's users.
inline constexpr char kAnnCodes[] = "ANN12345;ANNVC123";     // plain user, number 42
inline constexpr char kMultiCodes[] = "MULTI001;MULTI002";   // three divisions
inline constexpr char kExpiredCodes[] = "EXPIRED1;OLDCODE1"; // verify code expired
inline constexpr char kLockedCodes[] = "LOCKED01;LOCKED02";  // refused with a reason

// Ann (42), Multi (43: divisions 500 MAIN default, 10 EAST, 9 WEST default), Expired, Locked.
testserver::Site TestSite();

class ServerFixture : public BrokerFixture {
protected:
    void SetUp() override { server.Start(); }
    void TearDown() override;

    // A broker for the test server that signs on without a window with the given codes.
    std::unique_ptr<TRPCBroker> NewBroker(const std::string& codes = kAnnCodes);

    // The procedure names of every exchange so far ("#HANDSHAKE#", "#BYE#" included).
    std::vector<std::string> Procedures() const;
    std::vector<std::string> ProceduresOfSession(int session) const;
    // The sign-on of a windowless broker, as the server sees it.
    static std::vector<std::string> WindowlessSignOn();

    testserver::TestServer server{TestSite()};
};

} // namespace orvek::test
