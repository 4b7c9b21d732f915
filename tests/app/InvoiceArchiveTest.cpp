// The archive of invoice files on real folders: the move within one file system and across two,
// a move that fails, the check's failures kept apart, and the removal of old files.

#include "app/InvoiceArchive.h"
#include "app/InvoiceCheck.h"
#include "app/SampleInvoice.h"
#include "broker/settings/Registry.h"
#include "platform/Drives.h"
#include "tests/app/AppTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvek;
using namespace orvek::app;
namespace fs = std::filesystem;

namespace {

// Exercises the invoice archive on real folders and reads the results back from disk. The tests
// that move, check or prune files first point XDG_DATA_HOME at a temporary path, so the archive
// appears below it in kestrane-upload/sent or kestrane-upload/failed. Christmas() ties several
// tests together: it gives the time written into an archived name, the time expected when that
// name is parsed, and the present moment for pruning. The settings test stands apart and covers
// the number of days for which archived files are kept.
constexpr char kName[] = "20041234567891$RTQ349AV.DAT";
// 2026-12-25 18:53:20 local time.
std::time_t Christmas() {
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 mean December 2026.
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 25;
    t.tm_hour = 18;
    t.tm_min = 53;
    t.tm_sec = 20;
    // With -1, mktime works out from the zone whether summer time applies; a fixed 0 would give a
    // time an hour off where December falls in summer time.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// A folder that cannot be opened gives an empty list instead of an exception. The names are sorted
// because directory order is unspecified, and dot files are included, which the search for
// half-made copies relies on.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Two paths on one file system give the same number; 0 stands for a path that stat cannot read.
dev_t DeviceOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// A folder on the memory file system, when there is one apart from the temporary folder's.
class ShmDir {
public:
    ShmDir() {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
        // On failure path_ stays empty, which the test takes as no second file system.
        char pattern[] = "/dev/shm/orvek-test-XXXXXX";
        if (::mkdtemp(pattern) != nullptr)
            path_ = pattern;
    }
    ~ShmDir() {
        // The error_code form of remove_all reports failures without throwing, as a destructor
        // must not throw.
        std::error_code ec;
        if (!path_.empty())
            fs::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

} // namespace

TEST(InvoiceArchive, MovesTheFileWholeWithinAndAcrossFileSystems) {
    const test::TempDir data;
    const test::ScopedEnv env("XDG_DATA_HOME", data.Path());
    const ShmDir shm;
    const test::TempDir disk;
    const std::string sent = data.File("kestrane-upload/sent");
    const std::string bytes = SampleInvoiceText();
    struct Case {
        const char* what;
        std::string folder;
        bool across;
    };
    // The order matters: both cases archive the same name at the same second, so the second one
    // finds the name taken and gets "-2".
    for (const Case& c : {Case{"one file system", disk.Path(), false},
                          Case{"two file systems", shm.Path(), true}}) {
        SCOPED_TRACE(c.what);
        // The devices must differ exactly when the case says so. If both folders share one, the
        // second case gives false != true and the skip leaves the whole test, including the checks
        // after the loop.
        if (c.folder.empty() || (DeviceOf(c.folder) != DeviceOf(data.Path())) != c.across)
            GTEST_SKIP() << "no second file system beside the temporary folder";
        const std::string file = c.folder + "/" + kName;
        {
            std::FILE* f = std::fopen(file.c_str(), "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        // An old modification time is set so that a copy stamped with the present time would show
        // up below.
        const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ::utimensat(AT_FDCWD, file.c_str(), old, 0);

        const ArchiveOutcome out = ArchiveInvoice(file, Shelf::Sent, Christmas());
        EXPECT_EQ(out.notArchived, "");
        EXPECT_EQ(out.notDeleted, "");
        EXPECT_FALSE(test::FileExists(file));
        const std::string expected =
            sent + "/" + kName + ".20261225-185320" + (c.across ? "-2" : "");
        EXPECT_EQ(out.archivedAs, expected);
        EXPECT_EQ(test::ReadFile(expected), bytes);
        struct stat st {};
        ASSERT_EQ(::stat(expected.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1000000000); // kept as the wholesaler wrote it
        // Nothing half-copied is left beside it.
        for (const std::string& name : Names(sent))
            EXPECT_NE(name[0], '.') << name;
    }
    // The second file of the same name and second did not replace the first.
    EXPECT_EQ(Names(sent).size(), 2u);
    // The mask strips the file type bits from st_mode, leaving the permissions: the archive folder
    // is open to its owner alone.
    struct stat folder {};
    ASSERT_EQ(::stat(sent.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

TEST(InvoiceArchive, AFileThatCannotBeArchivedIsDeletedAsBefore) {
    const test::TempDir data;
    // The data folder is a file: no archive can be made below it.
    const test::ScopedEnv env("XDG_DATA_HOME", data.Write("plain-file", ""));
    const test::TempDir drive;
    const std::string file = drive.Write(kName, SampleInvoiceText());
    const ArchiveOutcome out = ArchiveInvoice(file, Shelf::Sent);
    EXPECT_EQ(out.archivedAs, "");
    // The system's text for ENOTDIR, since a component of the archive's path is a plain file. The
    // failure is reported, yet the invoice is still removed from its folder.
    EXPECT_EQ(out.notArchived, "Not a directory");
    EXPECT_EQ(out.notDeleted, "");
    EXPECT_FALSE(test::FileExists(file));
}

TEST(InvoiceArchive, TheArchivedNameCarriesTheTimeAndNoLongerMatchesTheSearch) {
    EXPECT_EQ(ArchivedAt(std::string(kName) + ".20261225-185320"), Christmas());
    EXPECT_EQ(ArchivedAt(std::string(kName) + ".20261225-185320-12"), Christmas());
    // In turn: no suffix at all, no time, a letter among the digits, the dash one place early in a
    // suffix of the right length, an empty counter, and a counter ending in a letter.
    for (const char* foreign : {kName, "notes.txt", "x.20261225", "x.20261225-18532a",
                                "x.2026122-1853200", "x.20261225-185320-", "x.20261225-185320-2b"})
        EXPECT_EQ(ArchivedAt(foreign), -1) << foreign;
    // The mask wants the name to end in .DAT, so an archived file is not picked up again as a new
    // invoice.
    EXPECT_FALSE(drives::MatchesMask(std::string(kName) + ".20261225-185320", "*$*.DAT"));
}

TEST(InvoiceArchive, TheCheckKeepsAFailedFileApart) {
    const test::TempDir data;
    const test::ScopedEnv env("XDG_DATA_HOME", data.Path());
    const test::TempDrive drive;
    const std::string name = "20041234567891$RTQ145FV.DAT";
    drive.Put(name, SampleInvoiceText());
    // Only the reported lines are recorded; the other callbacks do nothing, so the check runs
    // without a window or an upload.
    struct Host final : InvoiceCheckHost {
        void AddLine(const std::string& line) override { lines.push_back(line); }
        void SetInvoicePath(const std::string&) override {}
        void SetCheckFailed(int) override {}
        void NotFoundAction(CheckFlavour) override {}
        void EnableAndInvokeUpload() override {}
        std::vector<std::string> lines;
    } host;
    CheckInvoiceFile(host, CheckFlavour::StartUp, "C:\\");
    EXPECT_EQ(host.lines[3], "THE INVOICE FILE HAS NOW BEEN DELETED.");
    EXPECT_FALSE(drive.Has(name));
    const auto kept = Names(data.File("kestrane-upload/failed"));
    ASSERT_EQ(kept.size(), 1u);
    // No time is handed to the check, so the suffix is not known here and only the start of the
    // name is compared.
    EXPECT_EQ(kept[0].rfind(name + ".", 0), 0u) << kept[0];
    EXPECT_EQ(test::ReadFile(data.File("kestrane-upload/failed/" + kept[0])), SampleInvoiceText());
}

TEST(InvoiceArchive, OldFilesGoOnlyWhenTheyMayBeForgotten) {
    // 90 days without a change of summer time; the zone is read again once TZ is back.
    struct ReadZone {
        // Declared before the TZ override and so destroyed after it: the old TZ is restored first,
        // then tzset reads it.
        ~ReadZone() { ::tzset(); }
    } const readZone;
    const test::ScopedEnv utc("TZ", "UTC");
    ::tzset();
    const test::TempDir data;
    const test::ScopedEnv env("XDG_DATA_HOME", data.Path());
    // Taken after tzset, so that this time and those parsed from the names below are all in UTC.
    const std::time_t now = Christmas();
    const std::string old = std::string(kName) + ".20260926-185319";   // 90 days and 1 second
    const std::string young = std::string(kName) + ".20260926-185321"; // 1 second under 90 days
    data.Write("kestrane-upload/sent/" + old, "a");
    // Just as old as the first file, but mayForget refuses its path, so it must stay.
    data.Write("kestrane-upload/sent/" + old + "-2", "b");
    data.Write("kestrane-upload/sent/" + young, "c");
    data.Write("kestrane-upload/sent/notes.txt", "d");
    // mayForget would refuse this path too, yet the file is expected to go: in the failed folder
    // age alone decides.
    data.Write("kestrane-upload/failed/" + old, "e");
    data.Write("kestrane-upload/failed/" + young, "f");
    const std::string sent = data.File("kestrane-upload/sent/");
    // Only the first old sent file has been processed.
    const auto mayForget = [&](const std::string& path) { return path == sent + old; };

    // Half-made copies: one whose program is gone, one whose program (this one) still copies.
    const std::string gone = "." + old + ".part-999999999";
    // The test's own process number is certain to belong to a running program.
    const std::string copying = "." + young + ".part-" + std::to_string(::getpid());
    data.Write("kestrane-upload/sent/" + gone, "partial");
    data.Write("kestrane-upload/sent/" + copying, "partial");

    // The one removal counted is the half-made copy whose program is gone; such leftovers are
    // cleared even when archived files are kept for good.
    EXPECT_EQ(PruneArchive(0, now, mayForget), 1); // 0 keeps every archived file
    EXPECT_FALSE(test::FileExists(sent + gone));
    // Taken away by hand, as it would otherwise appear in the listing of the sent folder below.
    fs::remove(sent + copying);
    // Two go: the first old sent file and the old failed one.
    EXPECT_EQ(PruneArchive(90, now, mayForget), 2);
    EXPECT_EQ(Names(data.File("kestrane-upload/sent")),
              (std::vector<std::string>{old + "-2", young, "notes.txt"}));
    EXPECT_EQ(Names(data.File("kestrane-upload/failed")), std::vector<std::string>{young});
}

TEST(InvoiceArchive, ArchiveDaysComesFromTheUsersSettings) {
    const char* key = "Software\\Orvek\\Kestrane Upload";
    // This must come before any write of the value, since it checks the default used when none is
    // stored.
    EXPECT_EQ(ArchiveDays(), 90);
    EXPECT_EQ(RegistryRead(HKEY_CURRENT_USER, key, "ArchiveDays"), "90"); // written back
    struct Case {
        const char* value;
        int days;
    };
    // A negative number and a word both read as 0, which PruneArchive takes as keeping every
    // archived file, so a mistyped setting deletes no invoices.
    for (const Case c : {Case{"0", 0}, Case{"30", 30}, Case{"-5", 0}, Case{"thirty", 0}}) {
        RegistryWrite(HKEY_CURRENT_USER, key, "ArchiveDays", c.value);
        EXPECT_EQ(ArchiveDays(), c.days) << c.value;
    }
}
