// The broker component without a server: construction from the registry, setters, stored
// properties, the login settings, the list of connections and the client agent's path.

#include "broker/core/Connection.h"
#include "broker/core/Login.h"
#include "broker/core/RPCBroker.h"
#include "broker/wire/BrokerError.h"
#include "platform/Errors.h"
#include "platform/Hive.h"
#include "tests/core/BrokerTestSupport.h"
#include "tests/support/Programs.h"
#include "tests/support/Raised.h"

#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <filesystem>
#include <sstream>

namespace orvek {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Exercises the broker component without a server: most tests construct a TRPCBroker over a
// registry hive in a temporary folder, change it through setters, stored properties or the hive,
// and read the result back. The fixture points the hive variables at that folder before a test
// body runs, so a value meant for the constructor must be written before the broker is made. The
// list of connections outlives a single broker, so the tests that fill it also empty it. The
// remaining tests cover the login object, the wiping of codes, the client agent's start and the
// keep-alive arithmetic, and need no hive.
class BrokerTest : public test::BrokerFixture {};

TEST_F(BrokerTest, NewBrokerTakesItsDefaultsAndWritesThemBack) {
    // The counter runs on across the tests of the process, so the test compares with a starting
    // value and not with a fixed number.
    const std::uint64_t rewrites = hive::FileRewrites();
    TRPCBroker broker;
    EXPECT_EQ(hive::FileRewrites(), rewrites + 1) << "a first start's defaults in one write";
    EXPECT_TRUE(broker.ClearParameters());
    EXPECT_TRUE(broker.ClearResults());
    EXPECT_FALSE(broker.Connected());
    EXPECT_FALSE(broker.Connecting());
    EXPECT_FALSE(broker.DebugMode());
    EXPECT_EQ(broker.Server(), kDefaultServer);
    EXPECT_EQ(broker.ListenerPort(), 9200);
    EXPECT_EQ(broker.RpcVersion(), "0");
    EXPECT_EQ(broker.TimeLimit(), 30);
    EXPECT_EQ(broker.LinkSocket(), 0);
    EXPECT_FALSE(broker.KeepAliveTimer().isActive());
    // In milliseconds: 81000 is 180 × 450, the same factor that KeepAliveIntervalTest shows.
    EXPECT_EQ(broker.KeepAliveTimer().interval(), 81000);
    EXPECT_TRUE(broker.KernelLogIn());
    EXPECT_EQ(broker.ShowErrorMsgs(), semRaise);
    EXPECT_EQ(broker.Param().Count(), 0);
    EXPECT_EQ(broker.Results().Count(), 0);

    // The constructor has put its defaults into the hive, with a flag that is true written as "1".
    EXPECT_EQ(BrokerValue("ClearParameters"), "1");
    EXPECT_EQ(BrokerValue("ClearResults"), "1");
    EXPECT_EQ(BrokerValue("Server"), kDefaultServer);
    EXPECT_EQ(BrokerValue("ListenerPort"), "9200");

    // A second broker (the context step's) finds them in the process's copy: no read, no write.
    const std::uint64_t parses = hive::FileParses();
    TRPCBroker second;
    EXPECT_EQ(second.Server(), kDefaultServer);
    EXPECT_EQ(hive::FileParses(), parses);
    EXPECT_EQ(hive::FileRewrites(), rewrites + 1);
}

TEST_F(BrokerTest, RegistrySettingsAreRead) {
    SetBrokerValue("ClearParameters", "256"); // only the lowest 8 bits count
    // Anything but zero in the low byte is true, not just 1. The 256 above is 0x100, whose low
    // byte is 0, and so reads as false.
    SetBrokerValue("ClearResults", "2");
    // The limit of 255 characters holds for a value from the registry as it does for SetServer:
    // 300 are written and 255 arrive.
    SetBrokerValue("Server", std::string(300, 's'));
    SetBrokerValue("ListenerPort", "9300");
    TRPCBroker broker;
    EXPECT_FALSE(broker.ClearParameters());
    EXPECT_TRUE(broker.ClearResults());
    EXPECT_EQ(broker.Server(), std::string(255, 's'));
    EXPECT_EQ(broker.ListenerPort(), 9300);
}

// An upload makes a broker for each batch: each reads the settings as they stand when it is made,
// whoever changed them last.
TEST_F(BrokerTest, EachNewBrokerReadsTheSettingsAsTheyStandThen) {
    // The hive is still empty here, so this temporary broker also writes the defaults that the
    // next steps replace.
    EXPECT_EQ(TRPCBroker().ListenerPort(), 9200);

    SetBrokerValue("ListenerPort", "9301"); // our own write: seen at once
    EXPECT_EQ(TRPCBroker().ListenerPort(), 9301);

    // Another program's: seen at the next user action.
    dir.Write("other.reg", "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Orvek\\Broker]\r\n"
                           "\"ClearParameters\"=\"0\"\r\n\"ClearResults\"=\"0\"\r\n"
                           "\"Server\"=\"other.example\"\r\n\"ListenerPort\"=\"9302\"\r\n");
    // Renaming puts the finished file in place of the hive in one step. It goes past the registry
    // functions, so the process's copy still holds port 9301 at this point.
    std::filesystem::rename(dir.File("other.reg"), dir.File("HKEY_LOCAL_MACHINE.reg"));
    // Stands for the next user action: from here on a new broker has to read the replaced file.
    hive::NoticeChanges();
    {
        TRPCBroker broker;
        // Both flags default to true, so false can only have come from the other program's file.
        EXPECT_FALSE(broker.ClearParameters());
        EXPECT_FALSE(broker.ClearResults());
        EXPECT_EQ(broker.Server(), "other.example");
        EXPECT_EQ(broker.ListenerPort(), 9302);
    }

    // A value that a write batch of the caller holds, not yet in the hive.
    {
        RegistryWriteBatch batch;
        SetBrokerValue("Server", "kept.example");
        EXPECT_EQ(TRPCBroker().Server(), "kept.example");
    }
    // The batch has gone out of scope, and its value is still found: the end of a batch keeps what
    // it held.
    EXPECT_EQ(TRPCBroker().Server(), "kept.example");
}

TEST_F(BrokerTest, ASettingThatIsNotANumberFailsConstruction) {
    for (const char* name : {"ListenerPort", "ClearParameters", "ClearResults"}) {
        // Each name gets a hive file of its own. With a shared file the bad value of an earlier
        // round would still be there, and the constructor could throw for the wrong setting.
        test::ScopedEnv fresh{"ORVEK_HKLM", dir.File(std::string(name) + ".reg")};
        // The text starts with a valid number on purpose: the whole value must convert, and a
        // reader that stopped at the "a" would wrongly accept 9200.
        SetBrokerValue(name, "9200a");
        EXPECT_THROW(TRPCBroker broker, EConvertError) << name;
    }
}

TEST_F(BrokerTest, SettersCutAndBound) {
    TRPCBroker broker;
    // Pairs of the value given and the value kept. 30 is the lower bound, so 10 and 29 both become
    // 30, while 31 and 600 pass unchanged.
    const std::pair<int, int> limits[] = {{10, 30}, {29, 30}, {30, 30}, {31, 31}, {600, 600}};
    for (const auto& [given, taken] : limits) {
        broker.SetTimeLimit(given);
        EXPECT_EQ(broker.TimeLimit(), taken) << given;
    }
    // A procedure name has a shorter limit, 100 characters, than the version, server and codes,
    // which are cut at 255. Text that is too long is cut without an error.
    broker.SetRemoteProcedure(std::string(150, 'p'));
    EXPECT_EQ(broker.RemoteProcedure().size(), 100u);
    broker.SetRpcVersion(std::string(300, 'v'));
    EXPECT_EQ(broker.RpcVersion().size(), 255u);
    broker.SetServer(std::string(256, 'h'));
    EXPECT_EQ(broker.Server().size(), 255u);
    broker.SetSignOnCodes(std::string(256, 'c'));
    EXPECT_EQ(broker.SignOnCodes().size(), 255u);
}

TEST_F(BrokerTest, SettingAClearFlagClearsAtOnce) {
    TRPCBroker broker;
    // Both flags start as true, so they are turned off before the lists are filled.
    broker.SetClearParameters(false);
    broker.SetClearResults(false);
    broker.Param()[0].Value = "x";
    broker.SetResults(TextList{"a", "b"});
    // Setting false again, now with content in place, must leave both lists alone; only setting
    // true empties them.
    broker.SetClearParameters(false);
    broker.SetClearResults(false);
    EXPECT_EQ(broker.Param().Count(), 1);
    EXPECT_EQ(broker.Results().Count(), 2);
    broker.SetClearParameters(true);
    broker.SetClearResults(true);
    EXPECT_EQ(broker.Param().Count(), 0);
    EXPECT_EQ(broker.Results().Count(), 0);
}

TEST_F(BrokerTest, MissingSubscriptNamesTheBrokerAndParameter) {
    TRPCBroker broker;
    broker.SetName("RPCBroker1");
    // Using index 0 creates the record, so only the key "KEY" is missing in the next line.
    broker.Param()[0].Kind = pkList;
    const Exception e = test::Raised<Exception>([&] { (void)broker.Param()[0].Mult.Item("KEY"); });
    EXPECT_STREQ(e.what(), "RPCBroker1.Param[0].Mult[KEY]\r\nis undefined");
}

TEST_F(BrokerTest, StoredPropertiesKeepTheLoginSettingsButNeverTheCodes) {
    TRPCBroker broker;
    // Both codes contain the marker "SECRET", and the sign-on codes repeat them, so one substring
    // check on each stored value finds a leak under whatever name it is stored.
    broker.LogIn().SetAccessCode("SECRETACCESS");
    broker.LogIn().SetVerifyCode("SECRETVERIFY");
    broker.LogIn().SetDivision("500");
    broker.LogIn().SetPromptDivision(true);
    broker.LogIn().SetMode(lmAppHandle);
    broker.SetSignOnCodes("SECRETACCESS;SECRETVERIFY");

    const TStoredProperties stored = broker.StoreProperties();
    std::vector<std::string> names;
    for (const TStoredProperty& p : stored) {
        names.push_back(p.Name);
        EXPECT_THAT(p.Value, Not(HasSubstr("SECRET"))) << p.Name;
    }
    // The order counts too, since the checks by index below rely on it. DebugMode and
    // ShowErrorMsgs, which LoadProperties also accepts, do not appear while they have their
    // default values.
    EXPECT_EQ(names, (std::vector<std::string>{"ClearParameters", "ClearResults", "Connected",
                                               "ListenerPort", "Results", "RemoteProcedure",
                                               "RpcVersion", "Server", "KernelLogIn", "LogIn.Mode",
                                               "LogIn.Division", "LogIn.PromptDivision"}));
    EXPECT_EQ(stored[9], (TStoredProperty{"LogIn.Mode", "lmAppHandle"}));
    EXPECT_EQ(stored[10], (TStoredProperty{"LogIn.Division", "500"}));
    EXPECT_EQ(stored[11], (TStoredProperty{"LogIn.PromptDivision", "True"}));

    // Read back into a new broker, they give the same settings.
    TRPCBroker copy;
    copy.LoadProperties(stored);
    EXPECT_EQ(copy.StoreProperties(), stored);
    // The codes do not travel with the stored properties, so a loaded broker has to be given them
    // again.
    EXPECT_TRUE(copy.LogIn().AccessCode().empty());
}

TEST_F(BrokerTest, LoadingAppliesStoredValuesOverTheRegistryAndIgnoresConnected) {
    // These values differ from the ones loaded below, so the checks show which source won.
    SetBrokerValue("ClearParameters", "0");
    SetBrokerValue("ListenerPort", "1");
    TRPCBroker broker;
    broker.LoadProperties({{"ClearParameters", "True"},
                           {"ClearResults", "True"},
                           {"Connected", "True"},
                           {"DebugMode", "True"},
                           {"ListenerPort", "9200"},
                           {"Results", "one\r\ntwo\r\n"},
                           {"RpcVersion", "0"},
                           {"Server", "127.0.0.1"},
                           {"ShowErrorMsgs", "semQuiet"},
                           {"LogIn.PromptDivision", "True"}});
    EXPECT_FALSE(broker.Loading());
    EXPECT_FALSE(broker.Connected()); // nothing tried to connect
    // A null list means that no broker has an entry.
    EXPECT_EQ(BrokerConnections(), nullptr);
    EXPECT_TRUE(broker.ClearParameters());
    EXPECT_TRUE(broker.DebugMode());
    EXPECT_EQ(broker.ListenerPort(), 9200);
    EXPECT_EQ(broker.Results().Lines(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(broker.Server(), "127.0.0.1");
    EXPECT_EQ(broker.ShowErrorMsgs(), semQuiet);
    EXPECT_TRUE(broker.LogIn().PromptDivision());

    // An unknown name is an error and not skipped, and a number that does not convert raises
    // EConvertError as in the constructor.
    EXPECT_THROW(broker.LoadProperties({{"NoSuchThing", "1"}}), Exception);
    EXPECT_THROW(broker.LoadProperties({{"ListenerPort", "x"}}), EConvertError);
    // The loading state must end on the error path too, not only after a load that succeeds.
    EXPECT_FALSE(broker.Loading());
}

TEST(OrvekLoginTest, StartsEmptyAndFailsWithSignOnNotCompleted) {
    TOrvekLogin login(nullptr);
    EXPECT_EQ(login.Mode(), lmAVCodes);
    EXPECT_FALSE(login.PromptDivision());
    EXPECT_FALSE(login.HasMultipleDivisions());
    EXPECT_TRUE(login.AccessCode().empty());
    EXPECT_TRUE(login.VerifyCode().empty());
    EXPECT_TRUE(login.AppHandle().empty());
    EXPECT_TRUE(login.Division().empty());
    EXPECT_TRUE(login.UserNumber().empty());
    EXPECT_TRUE(login.FailureText().empty());
    EXPECT_TRUE(login.DivisionList().Empty());

    // With no handler assigned, a failed sign-on is raised as an exception.
    const EBrokerError e = test::Raised<EBrokerError>([&] { login.SignOnFailed(); });
    EXPECT_EQ(e.Code, 20004);
    EXPECT_EQ(e.Action, "");
    EXPECT_THAT(std::string(e.what()), ::testing::EndsWith("Sign-on was not completed."));

    int calls = 0;
    login.OnFailedSignOn = [&](TOrvekLogin& sender) {
        ++calls;
        EXPECT_EQ(&sender, &login);
    };
    // With a handler assigned, the failure goes to it, once, and nothing is raised.
    EXPECT_NO_THROW(login.SignOnFailed());
    EXPECT_EQ(calls, 1);
}

// A code that is replaced or cleared leaves nothing of itself in the buffer, also beyond the
// length of the text that replaced it.
TEST(SecureClearTest, CodesAreWipedWhenClearedOrReplaced) {
    // Forty characters, then a cut to ten: the string keeps its buffer, and old x bytes remain
    // beyond the new end. Wiping only size() bytes would miss them, so the check below covers the
    // whole capacity.
    std::string secret(40, 'x');
    secret.resize(10);
    const char* buffer = secret.data();
    const std::size_t capacity = secret.capacity();
    WipeText(secret);
    EXPECT_TRUE(secret.empty());
    // This must hold before the next line reads through the old pointer; had the string moved to
    // another buffer, that memory would be freed.
    ASSERT_EQ(secret.data(), buffer);
    EXPECT_EQ(std::count(buffer, buffer + capacity, 'x'), 0);

    TOrvekLogin login(nullptr);
    login.SetAccessCode(std::string(40, 'a'));
    login.SetVerifyCode(std::string(40, 'v'));
    const char* access = login.AccessCode().data();
    const char* verify = login.VerifyCode().data();
    login.SetAccessCode("short"); // fits: the same buffer, the longer code wiped from it
    login.SetVerifyCode("");
    EXPECT_EQ(login.AccessCode(), "short");
    EXPECT_TRUE(login.VerifyCode().empty());
    // As above, the buffers must be unchanged before they are read. The new text "short" contains
    // no "a", so a single one found below is left over from the old code.
    ASSERT_EQ(login.AccessCode().data(), access);
    ASSERT_EQ(login.VerifyCode().data(), verify);
    EXPECT_EQ(std::count(access, access + 40, 'a'), 0);
    EXPECT_EQ(std::count(verify, verify + 40, 'v'), 0);
}

TEST_F(BrokerTest, SignOnCodesAreWipedWhenReplaced) {
    TRPCBroker broker;
    broker.SetSignOnCodes(std::string(20, 'a') + ";" + std::string(20, 'v'));
    const char* codes = broker.SignOnCodes().data();
    broker.SetSignOnCodes("A;V");
    EXPECT_EQ(broker.SignOnCodes(), "A;V");
    ASSERT_EQ(broker.SignOnCodes().data(), codes);
    // The old text was 20 + 1 + 20 = 41 characters. The new codes are in capitals, so they add
    // nothing to the counts.
    EXPECT_EQ(std::count(codes, codes + 41, 'a') + std::count(codes, codes + 41, 'v'), 0);
}

TEST(OrvekUserTest, LinesGoToTheirFields) {
    TOrvekUser user;
    for (int i = 0; i < 8; ++i)
        user.SetLine(i, "L" + std::to_string(i));
    EXPECT_EQ(user.InfoLine0(), "L0");
    EXPECT_EQ(user.InfoLine2(), "L2");
    EXPECT_EQ(user.Division(), "L3");
    EXPECT_EQ(user.InfoLine4(), "L4");
    EXPECT_EQ(user.InfoLine7(), "L7");
}

// The list decides whether a link may be closed; it is driven here without links.
TEST_F(BrokerTest, ConnectionsCountOneKeyWithoutRegardToCaseAndCompareTheLink) {
    TRPCBroker a, b, c;
    a.SetServer("Host.Example");
    b.SetServer("host.example");
    c.SetServer("another");
    // Invented link numbers: a and b share link 7 under one key, and c has its own.
    a.SetLinkSocket(7);
    b.SetLinkSocket(7);
    c.SetLinkSocket(9);
    StoreConnection(c);
    StoreConnection(a);
    StoreConnection(b);
    ASSERT_NE(BrokerConnections(), nullptr);
    ASSERT_EQ(BrokerConnections()->size(), 3u);
    EXPECT_EQ((*BrokerConnections())[0].Key, "another:9200"); // sorted by key
    EXPECT_EQ((*BrokerConnections())[1].Broker, &a);          // equal keys in entry order

    // True means that another entry with the same key has the same link, so the link has to stay
    // open.
    EXPECT_TRUE(RemoveConnection(a)); // b still uses link 7
    b.SetLinkSocket(8);               // b has a link of its own
    EXPECT_FALSE(RemoveConnection(b));
    EXPECT_FALSE(RemoveConnection(c));
    EXPECT_EQ(BrokerConnections(), nullptr); // gone with its last entry
    // Removing a broker that has no entry is allowed and returns false, even when the list itself
    // is gone.
    EXPECT_FALSE(RemoveConnection(a));
    // Back to 0, the value of a broker without a link, before the brokers are destroyed with
    // numbers that belong to no socket of theirs.
    for (TRPCBroker* broker : {&a, &b, &c})
        broker->SetLinkSocket(0);
}

TEST_F(BrokerTest, AnEntryKeepsTheKeyItWasStoredUnder) {
    TRPCBroker a, b;
    a.SetLinkSocket(7);
    b.SetLinkSocket(7);
    StoreConnection(a);
    StoreConnection(b);
    b.SetListenerPort(9300); // not connected: no disconnect, just a new value
    // Under the key b was stored under, a still uses the link.
    EXPECT_TRUE(RemoveConnection(b));
    EXPECT_EQ(BrokerConnections()->size(), 1u);
    // The port changes while the entry is stored, so a key worked out anew would not find it. The
    // null list below shows that the entry was found and removed.
    a.SetListenerPort(9400);
    EXPECT_FALSE(RemoveConnection(a));
    EXPECT_EQ(BrokerConnections(), nullptr);
    a.SetLinkSocket(0);
    b.SetLinkSocket(0);
}

TEST(ClientAgentTest, StartsOnlyFromAnAbsoluteFolder) {
    test::TempDir home;
    // Maps drive C to the temporary folder, which is how "C:\Agent" becomes a path below it; Q has
    // no mapping.
    test::ScopedEnv drives{"ORVEK_DRIVES", "C=" + home.Path()};
    // Pairs of a folder and the program path expected from it, where an empty path means that
    // nothing may be started. Relative folders give an empty path, and extra slashes at the end
    // shrink to one.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"agent", ""},
        {".\\agent", ""},
        {"..", ""},
        {"/opt/orvek", "/opt/orvek/Pemlo.Exe"},
        {"/opt/orvek//", "/opt/orvek/Pemlo.Exe"},
        {"C:\\Agent", home.Path() + "/Agent/Pemlo.Exe"},
        {"Q:\\Agent", ""}, // no such drive
    };
    for (const auto& [folder, program] : cases)
        EXPECT_EQ(ClientAgentPath(folder), program) << folder;

    // The result is an errno value, so the caller learns why the start failed: a missing file
    // gives ENOENT.
    EXPECT_EQ(StartClientAgent(home.File("Pemlo.Exe"), ssShowNoActivate), ENOENT);
    EXPECT_EQ(StartClientAgent(home.Path(), ssShowNoActivate), EACCES); // a folder
}

// The agent runs on its own, without arguments, and holds none of this process's files (the
// links among them) beyond standard input, output and error.
TEST(ClientAgentTest, TheAgentRunsWithoutArgumentsAndWithoutOurFiles) {
    test::TempDir home;
    const std::string report = home.File("report");
    // The script lists its open descriptors, then adds its argument count as the last line. It
    // writes to a ".part" file and renames it at the end, so the waiting test never reads half a
    // report.
    const std::string agent = home.Write("Pemlo.Exe", "#!/bin/sh\n"
                                                      "ls /proc/$$/fd > '" +
                                                          report +
                                                          ".part'\n"
                                                          "echo \"$#\" >> '" +
                                                          report +
                                                          ".part'\n"
                                                          "mv '" +
                                                          report + ".part' '" + report + "'\n");
    // The script needs the execute permission to be started as a program.
    ASSERT_EQ(::chmod(agent.c_str(), 0700), 0);
    const int held = ::open(agent.c_str(), O_RDONLY); // not O_CLOEXEC: would be inherited
    // Above 2, so that it cannot be taken for standard input, output or error, which the agent may
    // have.
    ASSERT_GT(held, 2);
    EXPECT_EQ(StartClientAgent(agent, ssShowNoActivate), 0);
    ::close(held);
    // A result of 0 only says that the agent was started; it runs on its own, so the report has to
    // be waited for.
    ASSERT_TRUE(test::WaitUntil([&] { return test::FileExists(report); }, 2000));
    // The shell's own descriptors are 0, 1, 2 and the one it reads the script from (and the
    // redirection's): none is ours.
    std::istringstream lines(test::ReadFile(report));
    std::vector<std::string> entries;
    for (std::string line; std::getline(lines, line);)
        entries.push_back(line);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back(), "0") << "no arguments";
    // Takes off the argument count, so that only descriptor numbers are left to search.
    entries.pop_back();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), std::to_string(held)), 0)
        << "inherited the descriptor " << held;
}

TEST(KeepAliveIntervalTest, ComputedWideAndClamped) {
    // The factor is 450 ms for each second, 45 percent of the time given: 300 × 450 = 135000.
    EXPECT_EQ(KeepAliveIntervalFor(300), 135000);
    EXPECT_EQ(KeepAliveIntervalFor(15), 6750);
    // INT_MAX × 450 does not fit an int, so the product needs a wider type before it is limited to
    // INT_MAX.
    EXPECT_EQ(KeepAliveIntervalFor(INT_MAX), INT_MAX);
    // The last value that is not clamped: 4772185 × 450 = 2147483250, which is 397 below INT_MAX.
    EXPECT_EQ(KeepAliveIntervalFor(4772185), 2147483250);
    EXPECT_EQ(KeepAliveIntervalFor(4772186), INT_MAX); // 2,147,483,700 ms does not fit
}

} // namespace
} // namespace orvek
