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
    EXPECT_EQ(drives::FindFirst("C:\\*$*.DAT"), "B$1.DAT");
    EXPECT_EQ(drives::FindFiles("C:\\", "*$*.DAT"),
              (std::vector<std::string>{"B$1.DAT", "b$2.dat", "C$1.DAT"}));
}
