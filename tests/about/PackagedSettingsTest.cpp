// The settings file as the package installs it stays the administrator's: reading every default
// the broker and the sign-on window read, as root may write it, changes no byte of it and leaves
// no other file beside it.

#include "broker/core/RPCBroker.h"
#include "broker/signon/SignonConfiguration.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orvek {
namespace {

TEST(PackagedSettings, ReadingEveryDefaultWritesNothing) {
    test::TempDir dir;
    const std::string hklm =
        dir.Write("etc/orvek/HKEY_LOCAL_MACHINE.reg", test::ReadFile(ORVEK_TEST_PACKAGED_HIVE));
    test::ScopedEnv env("ORVEK_HKLM", hklm);
    {
        TRPCBroker broker;
        EXPECT_EQ(broker.Server(), "orvek-server");
        EXPECT_EQ(broker.ListenerPort(), 9200);
    }
    TSignonConfiguration properties;
    properties.LoadSignOnSettings();

    EXPECT_EQ(test::ReadFile(hklm), test::ReadFile(ORVEK_TEST_PACKAGED_HIVE));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.File("etc/orvek")))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"HKEY_LOCAL_MACHINE.reg"}) << "no lock, no copy";
}

} // namespace
} // namespace orvek
