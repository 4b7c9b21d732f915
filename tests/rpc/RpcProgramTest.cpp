// orvek-rpc against the stand-in server: it signs on before it sets the procedure's version, so
// the sign-on's calls keep theirs; it reads codes only when the server's set-up asks for them;
// and a procedure name longer than the server takes is refused before anything is sent.

#include "tests/support/Programs.h"
#include "tests/support/SiteBuilder.h"
#include "tests/support/TempDir.h"
#include "tools/testserver/TestServer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace orvek {
namespace {

struct RpcCase {
    const char* name;
    bool signsOnByItself; // the set-up's line 5 is "1"
    std::vector<std::string> args;
    std::optional<std::string> input; // nullopt: /dev/null
    int status;
    std::string out; // the standard output, exactly
    std::string err; // a part of the standard error; empty: none at all
    bool connects;
};

void PrintTo(const RpcCase& c, std::ostream* os) {
    *os << c.name;
}

class RpcProgram : public ::testing::TestWithParam<RpcCase> {};

TEST_P(RpcProgram, SignsOnAsTheServerAsksAndCallsWithTheVersionGiven) {
    const RpcCase& c = GetParam();
    test::TempDir dir;
    test::ScopedEnv hklm{"ORVEK_HKLM", dir.File("HKEY_LOCAL_MACHINE.reg")};
    test::ScopedEnv hkcu{"ORVEK_HKCU", dir.File("HKEY_CURRENT_USER.reg")};
    testserver::TestServer server(
        test::SiteBuilder()
            .Ann()
            .Edit([&](testserver::Site& site) { site.SignonState = c.signsOnByItself ? "1" : "0"; })
            .Build());
    server.Start();
    std::vector<std::string> args = {ORVEK_RPC_PROGRAM, "--server", "127.0.0.1",
                                     "--port=" + std::to_string(server.Port())};
    args.insert(args.end(), c.args.begin(), c.args.end());

    const test::ProgramRun run = test::RunProgram(args, c.input);
    EXPECT_EQ(run.Status, c.status) << run.Err;
    EXPECT_EQ(run.Out, c.out);
    if (c.err.empty()) {
        EXPECT_EQ(run.Err, "");
    } else {
        EXPECT_NE(run.Err.find(c.err), std::string::npos) << run.Err;
    }

    ASSERT_TRUE(server.WaitForSessionsEnded(3000));
    EXPECT_EQ(server.Sessions().size(), c.connects ? 1u : 0u);
    EXPECT_TRUE(server.Violations().empty()) << server.Violations().front();
    // The sign-on's calls go with version "0" whatever the procedure's is.
    for (const auto& e : server.Exchanges()) {
        if (e.Procedure.rfind("KQN ", 0) == 0) {
            EXPECT_EQ(e.Message.Version, "0") << e.Procedure;
        }
    }
    for (const auto& e : server.ExchangesOf("HVN GET BROKER INFO"))
        EXPECT_EQ(e.Message.Version, "7.5");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RpcProgram,
    ::testing::Values(RpcCase{"CodesFromStandardInputWhenTheServerAsks",
                              false,
                              {"--rpc-version", "7.5", "HVN GET BROKER INFO"},
                              "ANN12345;ANNVC123\n",
                              0,
                              "90\n",
                              "",
                              true},
                      RpcCase{"NoCodesNeededFromAServerThatSignsOnByItself",
                              true,
                              {"--rpc-version=7.5", "HVN GET BROKER INFO"},
                              std::nullopt,
                              0,
                              "90\n",
                              "",
                              true},
                      RpcCase{"NoCodesWhenTheServerAsksIsAUsageError",
                              false,
                              {"HVN GET BROKER INFO"},
                              std::nullopt,
                              2,
                              "",
                              "orvek-rpc: standard input holds no line ACCESS;VERIFY",
                              true},
                      RpcCase{"AProcedureOverOneHundredCharactersIsAUsageError",
                              true,
                              {std::string(101, 'P')},
                              std::nullopt,
                              2,
                              "",
                              "orvek-rpc: PROCEDURE has 101 characters; the most is 100",
                              false}),
    [](const auto& tp) { return std::string(tp.param.name); });

// A broker setting that is not a number is named with its key and file, as the program's own
// error report names it.
TEST(RpcProgramSettings, ASettingThatIsNotANumberIsNamedWithItsKeyAndFile) {
    test::TempDir dir;
    const std::string hklm = dir.File("HKEY_LOCAL_MACHINE.reg");
    test::ScopedEnv hklmEnv{"ORVEK_HKLM", hklm};
    test::ScopedEnv hkcu{"ORVEK_HKCU", dir.File("HKEY_CURRENT_USER.reg")};
    std::ofstream(hklm) << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Orvek\\Broker]\n"
                           "\"ListenerPort\"=\"9200 \"\n";

    const test::ProgramRun run = test::RunProgram(
        {ORVEK_RPC_PROGRAM, "--server", "127.0.0.1", "--port", "1", "HVN GET BROKER INFO"},
        std::nullopt);
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Out, "");
    EXPECT_NE(
        run.Err.find("'9200 ' is not a valid integer value\nThe setting \"ListenerPort\"=\"9200 \" "
                     "in [HKEY_LOCAL_MACHINE\\Software\\Orvek\\Broker] of the file " +
                     hklm + " is not a number."),
        std::string::npos)
        << run.Err;
}

} // namespace
} // namespace orvek
