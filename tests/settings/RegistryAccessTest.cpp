// The registry helpers across processes and permissions: hives the user may not write, writes
// that fail half-way, and many processes writing one hive at once.

#include "broker/settings/Registry.h"
#include "platform/Errors.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvek {
namespace {

namespace fs = std::filesystem;
using test::Child;
using test::ChildReport;
using test::ReadFile;
using test::RunInChild;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

const std::string kBroker = "Software\\Orvek\\Broker";

// The directory iterator gives names in no fixed order, so callers with several files must compare
// without order. Names that begin with a dot are included, which the checks for leftover temporary
// copies rely on.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    return out;
}

// What a write that must raise reported: "" when it raised exactly `message`.
std::string ExpectRaises(const std::function<void()>& call, const std::string& message) {
    // The outcome goes back as text because this runs in a child process, where a failed gtest
    // check would not reach the parent's results. Only ERegistryError is caught; an exception of
    // another type passes through to the caller.
    try {
        call();
        return "no error raised (expected \"" + message + "\")\n";
    } catch (const ERegistryError& e) {
        return e.Message() == message ? "" : "raised \"" + e.Message() + "\"\n";
    }
}

// Gives each test its own folder and points both hives into it through the environment. The folder
// member must stay first: members are initialised in the order declared, and the paths after it
// are built from it.
class RegistryAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The unprivileged child of a root run must be able to reach the files.
        ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    }

    test::TempDir dir;
    std::string hklm = dir.File("etc/HKEY_LOCAL_MACHINE.reg");
    test::ScopedEnv envLm{"ORVEK_HKLM", hklm};
    test::ScopedEnv envCu{"ORVEK_HKCU", dir.File("user/HKEY_CURRENT_USER.reg")};
    // The hive's content before each test's writes. Its length also serves as the file size limit
    // in the two tests of writes cut short, so a longer replacement is sure to cross that limit.
    const std::string stored = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Orvek\\Broker]\r\n"
                               "\"Server\"=\"broker.example\"\r\n\r\n";
};

// Each round builds the folder with the case's modes, lets an unprivileged child read and write,
// then restores the modes and checks that nothing on disk has changed.
TEST_F(RegistryAccessTest, AHiveTheUserMayNotWriteIsReadOnlyAndDropsWrites) {
    struct Case {
        const char* what;
        std::string file;
        bool exists;
        mode_t fileMode;
        mode_t folderMode;
        bool lockExists = false;
    };
    // The modes decide which step is barred: a folder of 0555 allows no new file in it, a file of
    // 0000 allows no reading, and a file of 0666 could be opened for writing by anyone.
    const Case cases[] = {
        {"read-only hive in a read-only folder", dir.File("etc/HKEY_LOCAL_MACHINE.reg"), true, 0444,
         0555},
        {"hive the user may not even read", dir.File("etc/HKEY_LOCAL_MACHINE.reg"), true, 0000,
         0755},
        {"no hive, and its folder may not be created", dir.File("etc/orvek/HKEY_LOCAL_MACHINE.reg"),
         false, 0, 0555},
        // The hive could be written, but not replaced safely: no lock, no temporary copy.
        {"writable hive in a folder the user may not write", dir.File("etc/HKEY_LOCAL_MACHINE.reg"),
         true, 0666, 0555},
        {"writable hive and lock file in a folder the user may not write",
         dir.File("etc/HKEY_LOCAL_MACHINE.reg"), true, 0666, 0555, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The bit 0004 is reading for others. The owner's read bit agrees with it in each case
        // (0444 and 0666 have both, 0000 has neither), so the expectation holds whether or not the
        // child owns the file.
        const bool readable = c.exists && (c.fileMode & 0004);
        // Starts from an empty folder, so a file left by the previous case cannot satisfy or spoil
        // this one.
        fs::remove_all(dir.File("etc"));
        fs::create_directories(dir.File("etc"));
        if (c.exists) {
            dir.Write("etc/HKEY_LOCAL_MACHINE.reg", stored);
            ASSERT_EQ(chmod(c.file.c_str(), c.fileMode), 0);
        }
        if (c.lockExists) {
            dir.Write("etc/HKEY_LOCAL_MACHINE.reg.lock", "");
            ASSERT_EQ(chmod(dir.File("etc/HKEY_LOCAL_MACHINE.reg.lock").c_str(), 0666), 0);
        }
        // The folder's mode comes last: once it is 0555, an ordinary user could no longer create
        // the hive or the lock file in it.
        ASSERT_EQ(chmod(dir.File("etc").c_str(), c.folderMode), 0);
        // Hides the fixture's setting until the end of this round. It matters for the case whose
        // hive lies one folder deeper, in etc/orvek, which does not exist.
        test::ScopedEnv env("ORVEK_HKLM", c.file);

        // The child's report is empty when all its checks hold, so a failure shows up as the text
        // that differs from "".
        EXPECT_EQ(RunInChild(
                      [&] {
                          ChildReport r;
                          r.Expect(RegistryRead(HKEY_LOCAL_MACHINE, kBroker, "Server") ==
                                       (readable ? "broker.example" : ""),
                                   "read of a stored value");
                          // Asked twice because the first call would normally store the default.
                          // Here that write is dropped, and the second call must still answer
                          // "9200".
                          for (int i = 0; i < 2; ++i)
                              r.Expect(RegistryReadDefault(HKEY_LOCAL_MACHINE, kBroker,
                                                           "ListenerPort", "9200") == "9200",
                                       "default not returned");
                          // One write goes to the key the stored hive has, the other needs a new
                          // key. Both must come back quietly, and the read that follows shows that
                          // the dropped value is not remembered in the process either.
                          RegistryWrite(HKEY_LOCAL_MACHINE, kBroker, "Server", "other.example");
                          RegistryWrite(HKEY_LOCAL_MACHINE, "Software\\New", "A", "1");
                          r.Expect(RegistryRead(HKEY_LOCAL_MACHINE, "Software\\New", "A").empty(),
                                   "write went through");
                          return r.Text();
                      },
                      /*unprivileged=*/true),
                  "");
        // Access is restored before the file is read back, since a mode of 0000 would stop an
        // ordinary user here, and 0555 on the folder would stop the next round's removal.
        ASSERT_EQ(chmod(dir.File("etc").c_str(), 0755), 0);
        if (c.exists) {
            ASSERT_EQ(chmod(c.file.c_str(), 0644), 0);
            EXPECT_EQ(ReadFile(c.file), stored);
        }
        // Nothing was created: no lock file, no temporary file, no folder.
        const auto entries = FolderEntries(dir.File("etc"));
        if (c.lockExists)
            EXPECT_THAT(entries, UnorderedElementsAre("HKEY_LOCAL_MACHINE.reg",
                                                      "HKEY_LOCAL_MACHINE.reg.lock"));
        else if (c.exists)
            EXPECT_THAT(entries, ElementsAre("HKEY_LOCAL_MACHINE.reg"));
        else
            EXPECT_TRUE(entries.empty());
    }
}

// The limits and the signal setting are made in the child, so they end with it and the parent can
// go on writing files of any size.
TEST_F(RegistryAccessTest, AFullDiskMidWriteRaisesAndLeavesTheHiveAsItWas) {
    dir.Write("etc/HKEY_LOCAL_MACHINE.reg", stored);
    // A file size limit makes the temporary file's write fail as a full disk would, even for root.
    EXPECT_EQ(RunInChild([&] {
                  // Crossing the file size limit normally kills the process with this signal. With
                  // the signal ignored, the write call fails with an error instead, which is the
                  // path under test.
                  std::signal(SIGXFSZ, SIG_IGN);
                  // The limit is the old file's size. The new content holds all of that and a
                  // value of 200 more characters, so it cannot fit.
                  const rlim_t limit = static_cast<rlim_t>(stored.size());
                  const rlimit lim{limit, limit};
                  if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
                      return std::string("setrlimit failed");
                  return ExpectRaises(
                      [] {
                          RegistryWrite(HKEY_LOCAL_MACHINE, kBroker, "BrokerDr",
                                        std::string(200, 'x'));
                      },
                      "Failed to set data for 'BrokerDr'");
              }),
              "");
    // The failure must strike the copy and not the hive: had the hive been written in place, it
    // would be damaged here. The folder listing then shows that the failed write cleared away its
    // copy and its lock file.
    EXPECT_EQ(ReadFile(hklm), stored);
    EXPECT_THAT(FolderEntries(dir.File("etc")), UnorderedElementsAre("HKEY_LOCAL_MACHINE.reg"));
}

// A killed process cannot tidy up after itself, so unlike the test before, a partial copy is
// expected to remain until another write comes along.
TEST_F(RegistryAccessTest, AWriterKilledMidWriteLeavesACopyNoWiderThanTheHiveForOneWriteOnly) {
    dir.Write("etc/HKEY_LOCAL_MACHINE.reg", stored);
    ASSERT_EQ(chmod(hklm.c_str(), 0640), 0);
    // The file size limit kills the writer while it fills its temporary copy (SIGXFSZ).
    EXPECT_EQ(RunInChild([&] {
                  // The signal's default action also dumps core; a limit of 0 keeps a core file
                  // from being written.
                  const rlimit noCore{0, 0};
                  setrlimit(RLIMIT_CORE, &noCore);
                  const rlim_t limit = static_cast<rlim_t>(stored.size());
                  const rlimit lim{limit, limit};
                  if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
                      return std::string("setrlimit failed");
                  // The signal keeps its default action here, so the process ends inside this
                  // call. The text after it is returned only if the write survived.
                  RegistryWrite(HKEY_LOCAL_MACHINE, kBroker, "BrokerDr", std::string(200, 'x'));
                  return std::string("the writer was not killed");
              }),
              "child killed by signal " + std::to_string(SIGXFSZ));
    EXPECT_EQ(ReadFile(hklm), stored);
    std::vector<std::string> copies;
    // A copy's name is a dot, the hive's name, a dot and a further part. The lock file has no
    // leading dot, so it is not counted.
    for (const auto& name : FolderEntries(dir.File("etc")))
        if (name.rfind(".HKEY_LOCAL_MACHINE.reg.", 0) == 0)
            copies.push_back(name);
    ASSERT_EQ(copies.size(), 1u);
    struct stat copy {};
    ASSERT_EQ(stat(dir.File("etc/" + copies[0]).c_str(), &copy), 0);
    // The mask drops the file type and keeps the permission bits. The copy holds the hive's
    // content, so it must not be open to more users than the hive's 0640 allows.
    EXPECT_EQ(copy.st_mode & 07777, 0640u);

    // The next write removes it, under the lock; a file of another name stays.
    dir.Write("etc/.HKEY_LOCAL_MACHINE.reg.keep", "");
    // The ".keep" file shares the prefix of the copies, so a clean-up that went by the prefix
    // alone would remove it and fail the check below.
    RegistryWrite(HKEY_LOCAL_MACHINE, kBroker, "Server", "next.example");
    EXPECT_EQ(RegistryRead(HKEY_LOCAL_MACHINE, kBroker, "Server"), "next.example");
    EXPECT_THAT(FolderEntries(dir.File("etc")),
                UnorderedElementsAre("HKEY_LOCAL_MACHINE.reg", ".HKEY_LOCAL_MACHINE.reg.keep"));
}

// Eight processes each make 20 writes, and each write replaces the whole file. Without a lock held
// from reading to replacing, one process would overwrite another's values with its older view.
TEST_F(RegistryAccessTest, ProcessesWritingOneHiveAtOnceLoseNothing) {
    constexpr int kProcesses = 8;
    constexpr int kWrites = 20;
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<std::unique_ptr<Child>> children;
    for (int p = 0; p < kProcesses; ++p)
        children.push_back(std::make_unique<Child>([&, p] {
            // A read reports the end of the pipe only when no process holds the writing end. Each
            // child must therefore close its inherited copy, or the children would wait for ever.
            close(go[1]);
            char c;
            if (read(go[0], &c, 1) != 0) // all start when the parent closes its end
                return std::string("start signal");
            // Process 3's write 4 goes to the key ...\P3\W3.4 as "V3.4"="3.4", its write 5 to the
            // shared key as "V3.5"="3.5". Names are unique, so no write may replace another's
            // value.
            for (int w = 0; w < kWrites; ++w) {
                const std::string v = std::to_string(p) + "." + std::to_string(w);
                // Half into one shared key, half into keys that the processes create as they go.
                RegistryWrite(HKEY_CURRENT_USER,
                              w % 2 ? kBroker : kBroker + "\\P" + std::to_string(p) + "\\W" + v,
                              "V" + v, v);
            }
            return std::string();
        }));
    // Closing the writing end, after all the children exist, releases them together. The parent
    // writes no byte: the end of the pipe is itself the signal.
    close(go[0]);
    close(go[1]);
    // All children must have ended before the hive is read, or values still on their way would
    // look lost.
    for (auto& child : children)
        EXPECT_EQ(child->Wait(), "");

    TextList names;
    RegistryValueNames(HKEY_CURRENT_USER, kBroker, names);
    // Only the odd writes go to the shared key: 8 * 20 / 2 = 80 names.
    EXPECT_EQ(names.Count(), kProcesses * kWrites / 2);
    // Reads back all 160 values by the same rule for keys that the children used; the two
    // expressions must stay alike.
    for (int p = 0; p < kProcesses; ++p)
        for (int w = 0; w < kWrites; ++w) {
            const std::string v = std::to_string(p) + "." + std::to_string(w);
            EXPECT_EQ(
                RegistryRead(HKEY_CURRENT_USER,
                             w % 2 ? kBroker : kBroker + "\\P" + std::to_string(p) + "\\W" + v,
                             "V" + v),
                v);
        }
    EXPECT_THAT(FolderEntries(dir.File("user")), ElementsAre("HKEY_CURRENT_USER.reg"));
}

} // namespace
} // namespace orvek
