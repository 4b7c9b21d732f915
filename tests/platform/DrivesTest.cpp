#include "platform/Drives.h"
#include "platform/Errors.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace orvek;
using orvek::test::ScopedEnv;
using orvek::test::TempDir;

TEST(Drives, PathsTranslateBothWays) {
    TempDir dir;
    ScopedEnv env("ORVEK_DRIVES", "C=" + dir.Path() + ";d=" + dir.Path() + "/usb/;Z=/");
    EXPECT_EQ(drives::ToNative("C:\\"), dir.Path());
    EXPECT_EQ(drives::ToNative("c:\\a\\b.DAT"), dir.Path() + "/a/b.DAT");
    EXPECT_EQ(drives::ToNative("D:\\x"), dir.Path() + "/usb/x");
    EXPECT_EQ(drives::ToNative("Z:\\etc"), "/etc");
    EXPECT_THROW(drives::ToNative("Q:\\x"), EFileError);
    EXPECT_EQ(drives::ToWindows(dir.Path() + "/a"), "C:\\a");
    EXPECT_EQ(drives::ToWindows(dir.Path() + "/usb/x"), "D:\\x"); // the closest drive wins
    EXPECT_EQ(drives::ToWindows("/etc"), "Z:\\etc");
    EXPECT_EQ(drives::JoinPath("C:\\", "f"), "C:\\f");
    EXPECT_EQ(drives::JoinPath("C:\\d", "f"), "C:\\d\\f");
}

TEST(Drives, AFileInASettingsFolderIsFoundOnThisMachineOrNowhere) {
    TempDir dir;
    ScopedEnv env("ORVEK_DRIVES", "C=" + dir.Path());
    EXPECT_EQ(drives::FileInFolder("/opt/orvek/", "pemlo.hlp"), "/opt/orvek/pemlo.hlp");
    EXPECT_EQ(drives::FileInFolder("/", "pemlo.hlp"), "/pemlo.hlp");
    EXPECT_EQ(drives::FileInFolder("C:\\Orvek", "pemlo.hlp"), dir.Path() + "/Orvek/pemlo.hlp");
    EXPECT_EQ(drives::FileInFolder("Q:\\Orvek", "pemlo.hlp"), ""); // not mapped
    EXPECT_EQ(drives::FileInFolder("Orvek", "pemlo.hlp"), "");     // relative: nowhere
    EXPECT_EQ(drives::FileInFolder("", "pemlo.hlp"), "");
}

TEST(Drives, MasksMatchWithoutRegardToCase) {
    struct Case {
        const char* name;
        bool match;
    };
    for (const Case& c :
         {Case{"20041234567891$RTQ349AV.DAT", true}, Case{"a$b.dat", true}, Case{"$.DaT", true},
          Case{"ab.DAT", false}, Case{"a$b.DATX", false}, Case{"a$b.DAT.bak", false}}) {
        EXPECT_EQ(drives::MatchesMask(c.name, "*$*.DAT"), c.match) << c.name;
    }
    EXPECT_TRUE(drives::MatchesMask("abc", "a?c"));
}

TEST(Drives, FindFirstTakesRegularFilesByNameWithoutRegardToCase) {
    TempDir dir;
    ScopedEnv env("ORVEK_DRIVES", "C=" + dir.Path());
    EXPECT_EQ(drives::FindFirst("C:\\*$*.DAT"), std::nullopt);
    std::filesystem::create_directory(dir.File("a$dir.DAT")); // a folder never counts
    dir.Write("b$2.dat", "x");
    dir.Write("C$1.DAT", "x");
    dir.Write("B$1.DAT", "x");
    // A link counts as what it leads to.
    std::filesystem::create_symlink(dir.File("C$1.DAT"), dir.File("D$link.DAT"));
    std::filesystem::create_symlink(dir.File("a$dir.DAT"), dir.File("E$dirlink.DAT"));
    std::filesystem::create_symlink(dir.File("gone"), dir.File("F$dangling.DAT"));
    EXPECT_EQ(drives::FindFirst("C:\\*$*.DAT"), "B$1.DAT");
    EXPECT_EQ(drives::FindFiles("C:\\", "*$*.DAT"),
              (std::vector<std::string>{"B$1.DAT", "b$2.dat", "C$1.DAT", "D$link.DAT"}));
}

// A native path is the file system's bytes (UTF-8 names); its Windows form is a text of the code
// page, and turning it back gives the same bytes. A name the code page cannot hold, or that holds
// a backslash, has no Windows form: it could name another file, so the search leaves it out.
TEST(Drives, NativeNamesAndTheirWindowsFormRoundTrip) {
    TempDir dir;
    ScopedEnv env("ORVEK_DRIVES", "C=" + dir.Path() + "/Jürgen");
    struct Case {
        const char* native;  // UTF-8, as the file system holds it
        const char* windows; // Windows-1252; nullptr: none
    };
    const Case cases[] = {
        {"20041234567891$RTQ349AV.DAT", "20041234567891$RTQ349AV.DAT"},
        {"M\xC3\xA4rz", "M\xE4rz"},                                             // ä
        {"Programme f\xC3\xBCr die Apotheke", "Programme f\xFCr die Apotheke"}, // ü
        {"\xE2\x82\xAC und \xC5\x92", "\x80 und \x8C"}, // the euro sign and Œ
        {"\xC2\x81", "\x81"},                           // a byte the code page leaves open
        {"\xC5\x81\xC3\xB3"
         "d\xC5\xBA",
         nullptr},                                 // Łódź: Ł and ź are not in it
        {"caf\xE9", nullptr},                      // not UTF-8 at all
        {"x\\234567890123$RTQ349AV.DAT", nullptr}, // would read as a folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.native);
        const auto windows = drives::WindowsName(c.native);
        const std::string native = dir.Path() + "/J\xC3\xBCrgen/" + c.native;
        if (c.windows == nullptr) {
            EXPECT_EQ(windows, std::nullopt);
            EXPECT_EQ(drives::ToWindows(native), std::nullopt);
            continue;
        }
        EXPECT_EQ(windows, c.windows);
        EXPECT_EQ(drives::ToWindows(native), std::string("C:\\") + c.windows);
        EXPECT_EQ(drives::ToNative(std::string("C:\\") + c.windows), native);
    }
}

TEST(Drives, TheSearchLeavesOutNamesWithoutAWindowsForm) {
    TempDir dir;
    ScopedEnv env("ORVEK_DRIVES", "C=" + dir.Path());
    dir.Write("x\\234567890123$RTQ349AV.DAT", "x");
    dir.Write("\xC5\x81\xC3\xB3"
              "d$RTQ349AV.DAT",
              "x");
    dir.Write("caf\xE9$RTQ349AV.DAT", "x");
    dir.Write("2004123456789\xC3\xA9$RTQ349AV.DAT", "x");
    EXPECT_EQ(drives::FindFiles("C:\\", "*$*.DAT"),
              std::vector<std::string>{"2004123456789\xE9$RTQ349AV.DAT"});
    EXPECT_EQ(drives::FileInFolder("/opt/M\xE4rz", "pemlo.hlp"), "/opt/M\xC3\xA4rz/pemlo.hlp");
}
