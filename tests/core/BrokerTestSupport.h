#pragma once
// What the broker tests share: a fresh machine hive per test so that the broker's settings start
// from nothing, and the stand-in server on 127.0.0.1 with the well-known users.

#include "broker/core/RPCBroker.h"
#include "broker/settings/Registry.h"
#include "tests/support/SiteBuilder.h"
#include "tests/support/TempDir.h"
#include "tools/testserver/TestServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace orvek::test {

class BrokerFixture : public ::testing::Test {
protected:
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

    testserver::TestServer server{SiteBuilder().WellKnownUsers().Build()};
};

} // namespace orvek::test
