// The registry helpers on real hive files, in this process.

#include "broker/settings/Registry.h"
#include "platform/Errors.h"
#include "platform/Hive.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace orvek {
namespace {

namespace fs = std::filesystem;
using test::FileExists;
using test::ReadFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kBroker = "Software\\Orvek\\Broker";
const std::string kServers = "Software\\Orvek\\Broker\\Servers";

// Gives the matchers a plain vector, so that a failed check can print the names.
std::vector<std::string> Names(const TextList& list) {
    return list.Lines();
}

// Sorted, since the directory iterator promises no order and the tests compare with ElementsAre.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Puts the two hives in folders of their own, so a listing of one folder shows the leftovers of
// one hive only. Nothing is on disk until a test writes, which lets tests check that reading
// creates no file or folder.
class RegistryTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string hklm = dir.File("machine/HKEY_LOCAL_MACHINE.reg");
    std::string hkcu = dir.File("user/HKEY_CURRENT_USER.reg");
    test::ScopedEnv envLm{"ORVEK_HKLM", hklm};
    test::ScopedEnv envCu{"ORVEK_HKCU", hkcu};

    void WriteHklm(const std::string& body) {
        dir.Write("machine/HKEY_LOCAL_MACHINE.reg", "REGEDIT4\r\n\r\n" + body);
    }
};

TEST_F(RegistryTest, ReadingWhatDoesNotExistGivesNothingAndCreatesNothing) {
    // The list starts with an entry so that the check for emptiness proves it was cleared, even
    // though there is no hive to read names from.
    TextList names{"stale"};
    EXPECT_EQ(RegistryRead(HKEY_LOCAL_MACHINE, kBroker, "Server"), "");
    EXPECT_EQ(RegistryRead(HKEY_CURRENT_USER, kBroker, "Server"), "");
    RegistryValueNames(HKEY_CURRENT_USER, kServers, names);
    EXPECT_TRUE(names.Empty());
    EXPECT_TRUE(FolderEntries(dir.Path()).empty());

    // Second stage: the hive and the Broker key now exist, but there is no value in the key and no
    // Servers key below it. Both must read as nothing, as the missing hive did.
    WriteHklm("[HKEY_LOCAL_MACHINE\\Software\\Orvek\\Broker]\r\n");
    const std::string before = ReadFile(hklm);
    names.Add("stale");
    EXPECT_EQ(RegistryRead(HKEY_LOCAL_MACHINE, kBroker, "Server"), "");
    EXPECT_EQ(RegistryRead(HKEY_LOCAL_MACHINE, kServers, "Server"), "");
    RegistryValueNames(HKEY_LOCAL_MACHINE, kBroker, names); // a key with no values
    EXPECT_TRUE(names.Empty());
    RegistryValueNames(HKEY_LOCAL_MACHINE, kServers, names);
    EXPECT_TRUE(names.Empty());
    // The same bytes and a folder with one file show that reading neither rewrites the hive nor
    // leaves a lock file.
    EXPECT_EQ(ReadFile(hklm), before);
    EXPECT_THAT(FolderEntries(dir.File("machine")), ElementsAre("HKEY_LOCAL_MACHINE.reg"));
}

TEST_F(RegistryTest, WriteCreatesTheHiveInExportFormatUnderItsRootOnly) {
    // The expected file below shows the rules of storing: each parent key gets a section of its
    // own, a backslash or quote in a text gets a backslash before it, the empty name is written as
    // @, and the byte E9 goes out unchanged.
    RegistryWrite(HKEY_LOCAL_MACHINE, kBroker, "Server", "broker.example");
    RegistryWrite(HKEY_LOCAL_MACHINE, kBroker, "BrokerDr", "C:\\Program Files\\Orvek \"x\"");
    RegistryWrite(HKEY_LOCAL_MACHINE, "Software\\Orvek\\Signon", "", "caf\xE9");
    EXPECT_EQ(ReadFile(hklm), "REGEDIT4\r\n"
                              "\r\n"
                              "[HKEY_LOCAL_MACHINE\\Software]\r\n"
                              "\r\n"
                              "[HKEY_LOCAL_MACHINE\\Software\\Orvek]\r\n"
                              "\r\n"
                              "[HKEY_LOCAL_MACHINE\\Software\\Orvek\\Broker]\r\n"
                              "\"Server\"=\"broker.example\"\r\n"
                              "\"BrokerDr\"=\"C:\\\\Program Files\\\\Orvek \\\"x\\\"\"\r\n"
                              "\r\n"
                              "[HKEY_LOCAL_MACHINE\\Software\\Orvek\\Signon]\r\n"
                              "@=\"caf\xE9\"\r\n"
                              "\r\n");
    // Writing under one root must not create the other's file, nor may the value be found through
    // the other root.
    EXPECT_FALSE(FileExists(hkcu));
    EXPECT_EQ(RegistryRead(HKEY_CURRENT_USER, kBroker, "Server"), "");

    // A value with empty data still exists as a name. A server list can thus be kept in the names
    // alone, although RegistryRead gives "" both for such a value and for a missing one.
    RegistryWrite(HKEY_CURRENT_USER, kServers, "broker.example,9200", "");
    TextList names;
    RegistryValueNames(HKEY_CURRENT_USER, kServers, names);
    EXPECT_THAT(Names(names), ElementsAre("broker.example,9200"));
    RegistryValueNames(HKEY_LOCAL_MACHINE, kServers, names);
    EXPECT_TRUE(names.Empty());
}

TEST_F(RegistryTest, TextsAndNamesComeBackAsWritten) {
    // Texts that could be mistaken for the file's own syntax, or be changed on the way: a final
    // backslash, quotes, bytes above 7F, line breaks, a comment sign, a key's brackets, an equals
    // sign and outer blanks.
    const std::string texts[] = {"plain",           "back\\slash\\", "\"quoted\"",
                                 "\x80\xE9\xFF",    "two\r\nlines",  "tab\there",
                                 "; not a comment", "[not a key]",   "=",
                                 " padded "};
    // Each text is also a name, where a name can hold it.
    const auto nameFor = [](const std::string& text) {
        // A name cannot hold a line break, so that text goes under "Lines". The others get "N " in
        // front, which keeps each name distinct from the rest.
        return text.find('\n') == std::string::npos ? "N " + text : "Lines";
    };
    for (const auto& text : texts)
        RegistryWrite(HKEY_CURRENT_USER, kBroker, nameFor(text), text);
    TextList names;
    RegistryValueNames(HKEY_CURRENT_USER, kBroker, names);
    ASSERT_EQ(names.Count(), static_cast<int>(std::size(texts)));
    // The i-th name is compared with the i-th text, so this also checks that names come back in
    // the order they were first written.
    for (int i = 0; i < names.Count(); ++i) {
        EXPECT_EQ(names[i], nameFor(texts[i]));
        EXPECT_EQ(RegistryRead(HKEY_CURRENT_USER, kBroker, names[i]), texts[i]);
    }
    // A text ends at its first zero byte, as the stored value's terminator ends it.
    RegistryWrite(HKEY_CURRENT_USER, kBroker, "Zero", std::string("ab\0cd", 5));
    // The value was written with its length of 5 given, because a plain literal would have lost
    // everything from the zero byte on before the call.
    EXPECT_EQ(RegistryRead(HKEY_CURRENT_USER, kBroker, "Zero"), "ab");
}

TEST_F(RegistryTest, ReadDefaultStoresTheDefaultForAMissingOrEmptyValue) {
    // The first call finds no hive, returns the default and stores it; the plain read after it
    // proves the storing. Once "9300" is stored, the same default no longer counts.
    EXPECT_EQ(RegistryReadDefault(HKEY_LOCAL_MACHINE, kBroker, "ListenerPort", "9200"), "9200");
    EXPECT_EQ(RegistryRead(HKEY_LOCAL_MACHINE, kBroker, "ListenerPort"), "9200");
    RegistryWrite(HKEY_LOCAL_MACHINE, kBroker, "ListenerPort", "9300");
    EXPECT_EQ(RegistryReadDefault(HKEY_LOCAL_MACHINE, kBroker, "ListenerPort", "9200"), "9300");

    // An empty text is treated as no value, so the default "1" replaces it. The names afterwards
    // show one ClearResults, not a second entry beside the empty one.
    RegistryWrite(HKEY_LOCAL_MACHINE, kBroker, "ClearResults", "");
    EXPECT_EQ(RegistryReadDefault(HKEY_LOCAL_MACHINE, kBroker, "ClearResults", "1"), "1");
    EXPECT_THAT(ReadFile(hklm), HasSubstr("\"ClearResults\"=\"1\"\r\n"));
    TextList names;
    RegistryValueNames(HKEY_LOCAL_MACHINE, kBroker, names);
    EXPECT_THAT(Names(names), ElementsAre("ListenerPort", "ClearResults"));
}

TEST_F(RegistryTest, ABatchStoresItsValuesInOneRewriteAndReadsThemMeanwhile) {
    // The count covers the whole process, so earlier tests may have raised it; only the difference
    // from here on means anything.
    const std::uint64_t rewrites = hive::FileRewrites();
    {
        RegistryWriteBatch batch;
        // The default is kept by the batch and not yet in a file. The next read must find it all
        // the same, and does so with the key and the name in another case.
        EXPECT_EQ(RegistryReadDefault(HKEY_LOCAL_MACHINE, kBroker, "Server", "host"), "host");
        EXPECT_EQ(RegistryRead(HKEY_LOCAL_MACHINE, "software\\orvek\\BROKER", "server"), "host");
        RegistryWrite(HKEY_CURRENT_USER, kServers, "a;1", "");
        RegistryWrite(HKEY_LOCAL_MACHINE, kBroker, "Port", "1");
        // Three values are pending by now, two for one hive and one for the other, and still no
        // file exists. Commit then makes one rewrite per hive, not one per value.
        EXPECT_FALSE(FileExists(hklm));
        batch.Commit();
        EXPECT_EQ(hive::FileRewrites(), rewrites + 2); // one for each hive
        EXPECT_THAT(ReadFile(hklm), HasSubstr("\"Server\"=\"host\"\r\n\"Port\"=\"1\"\r\n"));
        EXPECT_TRUE(FileExists(hkcu));
        // Commit does not use up the batch. This later value goes out when the scope ends without
        // a second Commit, which brings the count to rewrites + 3.
        RegistryWrite(HKEY_LOCAL_MACHINE, kBroker, "Port", "2");
        // Left by an error: what it kept is stored all the same.
    }
    EXPECT_EQ(RegistryRead(HKEY_LOCAL_MACHINE, kBroker, "Port"), "2");
    EXPECT_EQ(hive::FileRewrites(), rewrites + 3);
}

TEST_F(RegistryTest, NamesComeBackInStoredOrderAndCase) {
    // The names are in neither alphabetical order nor one case, so sorting or folding them would
    // show in the result.
    WriteHklm("[HKEY_LOCAL_MACHINE\\Software\\Orvek\\Broker\\Servers]\r\n"
              "\"zulu.example,9200\"=\"\"\r\n"
              "@=\"\"\r\n"
              "\"Alpha.Example,9200\"=\"\"\r\n");
    // Key and name differ from the stored ones only in case, so this changes the data of
    // "Alpha.Example,9200" and leaves its spelling and place. A name not yet there, as in the next
    // write, goes to the end.
    RegistryWrite(HKEY_LOCAL_MACHINE, "SOFTWARE\\orvek\\broker\\servers", "alpha.example,9200",
                  "x");
    RegistryWrite(HKEY_LOCAL_MACHINE, kServers, "Mike.example,9201", "");
    TextList names;
    RegistryValueNames(HKEY_LOCAL_MACHINE, "software\\ORVEK\\Broker\\Servers", names);
    // The empty name in second place is the key's default value, stored as @.
    EXPECT_THAT(Names(names),
                ElementsAre("zulu.example,9200", "", "Alpha.Example,9200", "Mike.example,9201"));
    EXPECT_EQ(RegistryRead(HKEY_LOCAL_MACHINE, kServers, "ALPHA.EXAMPLE,9200"), "x");
    EXPECT_THAT(ReadFile(hklm),
                HasSubstr("[HKEY_LOCAL_MACHINE\\Software\\Orvek\\Broker\\Servers]\r\n"));
}

TEST_F(RegistryTest, OnlyTextValuesReadAsText) {
    // The hex(2) value is %HOME%, a zero byte and more: the text ends at the zero, and the
    // variable is not expanded. The hex(1) value has no zero at the end and still reads whole.
    WriteHklm("[HKEY_LOCAL_MACHINE\\Software\\Orvek\\Broker]\r\n"
              "\"Retries\"=dword:00000003\r\n"
              "\"Blob\"=hex:01,02\r\n"
              "\"Home\"=hex(2):25,48,4f,4d,45,25,00,78,00\r\n"
              "\"Bare\"=hex(1):61,62\r\n"
              "\"NoData\"=hex(4):\r\n"
              "\"EmptySz\"=hex(1):\r\n");
    const std::string before = ReadFile(hklm);
    struct Case {
        const char* name;
        const char* text; // nullptr: raises
    };
    // "retries" asks for the same value in another case: the message must quote the name as the
    // caller gave it, not as the file has it. NoData is no text type, yet with no data it reads as
    // empty and does not raise.
    for (const Case& c :
         {Case{"Retries", nullptr}, Case{"retries", nullptr}, Case{"Blob", nullptr},
          Case{"Home", "%HOME%"}, Case{"Bare", "ab"}, Case{"NoData", ""}, Case{"EmptySz", ""}}) {
        SCOPED_TRACE(c.name);
        if (c.text) {
            EXPECT_EQ(RegistryRead(HKEY_LOCAL_MACHINE, kBroker, c.name), c.text);
            continue;
        }
        // Both ways of reading must raise. If the default were given for a value of the wrong
        // type, it would then be stored over that value.
        for (int viaDefault = 0; viaDefault < 2; ++viaDefault) {
            try {
                viaDefault ? RegistryReadDefault(HKEY_LOCAL_MACHINE, kBroker, c.name, "5")
                           : RegistryRead(HKEY_LOCAL_MACHINE, kBroker, c.name);
                ADD_FAILURE() << "no error";
            } catch (const ERegistryError& e) {
                EXPECT_EQ(e.Message(), std::string("Invalid data type for '") + c.name + "'");
            }
        }
    }
    // None of the reads, failed ones included, may have touched the file.
    EXPECT_EQ(ReadFile(hklm), before);
    // A write replaces the value, whatever its type, where it stands.
    RegistryWrite(HKEY_LOCAL_MACHINE, kBroker, "Retries", "4");
    // The number has become a text, still first under its key, and the binary value after it is
    // unchanged.
    EXPECT_EQ(RegistryRead(HKEY_LOCAL_MACHINE, kBroker, "Retries"), "4");
    EXPECT_THAT(ReadFile(hklm), HasSubstr("]\r\n\"Retries\"=\"4\"\r\n\"Blob\"=hex:01,02\r\n"));
}

TEST_F(RegistryTest, AWriteReplacesTheWholeFileAndKeepsItsMode) {
    RegistryWrite(HKEY_LOCAL_MACHINE, kBroker, "Server", "one");
    // A mode that a newly made file would not normally have, so finding it after the next write
    // shows that it was carried over.
    ASSERT_EQ(chmod(hklm.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(stat(hklm.c_str(), &before), 0);
    std::ifstream old(hklm, std::ios::binary); // a reader that opened the hive before the write

    RegistryWrite(HKEY_LOCAL_MACHINE, kBroker, "Server", "two");
    struct stat after {};
    ASSERT_EQ(stat(hklm.c_str(), &after), 0);
    // Another inode means that a new file took the name, and the old one was not written into. A
    // reader therefore sees either the old content or the new, not a mixture.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    // Read only now, after the second write: the stream opened earlier still reaches the old file
    // and gets it complete, up to its closing blank line.
    const std::string oldText{std::istreambuf_iterator<char>(old),
                              std::istreambuf_iterator<char>()};
    EXPECT_THAT(oldText, HasSubstr("\"Server\"=\"one\"\r\n\r\n"));
    EXPECT_EQ(RegistryRead(HKEY_LOCAL_MACHINE, kBroker, "Server"), "two");
    // Only the hive remains: no lock file, no temporary file is left behind.
    EXPECT_THAT(FolderEntries(dir.File("machine")), ElementsAre("HKEY_LOCAL_MACHINE.reg"));
}

TEST_F(RegistryTest, AHiveReachedThroughALinkIsWrittenWhereTheLinkPoints) {
    // The link stands where the environment points, and the real file lies in another folder, so
    // the two can be checked apart.
    dir.Write("real/HKEY_LOCAL_MACHINE.reg", "REGEDIT4\r\n");
    fs::create_directories(dir.File("machine"));
    fs::create_symlink(dir.File("real/HKEY_LOCAL_MACHINE.reg"), hklm);
    RegistryWrite(HKEY_LOCAL_MACHINE, kBroker, "Server", "linked");
    // Replacing the name itself would put an ordinary file where the link was and leave the real
    // hive out of date.
    EXPECT_TRUE(fs::is_symlink(hklm));
    EXPECT_THAT(ReadFile(dir.File("real/HKEY_LOCAL_MACHINE.reg")),
                HasSubstr("\"Server\"=\"linked\""));
}

TEST_F(RegistryTest, AHiveThatCannotBeParsedIsReportedAndNeverOverwritten) {
    // The path has single backslashes where the format needs them doubled, and the last one takes
    // the closing quote into the text, so the value does not end on its line.
    WriteHklm("[HKEY_LOCAL_MACHINE\\Software\\Orvek\\Broker]\r\n"
              "\"Server\"=\"broker.example\"\r\n"
              "\"BrokerDr\"=\"C:\\Orvek\\\"\r\n");
    const std::string before = ReadFile(hklm);
    const std::string where = "'" + hklm + "', line 5:";
    TextList names{"stale"};
    // The Server value stands before the broken line and "Software\\Missing" is not in the file,
    // yet both must raise: a partly read hive may not pass for one that merely lacks a value. The
    // writing calls must raise too, since replacing the file would lose what could not be read.
    const std::function<void()> calls[] = {
        [] { RegistryRead(HKEY_LOCAL_MACHINE, kBroker, "Server"); },
        [] { RegistryRead(HKEY_LOCAL_MACHINE, "Software\\Missing", "Server"); },
        [] { RegistryWrite(HKEY_LOCAL_MACHINE, kBroker, "Server", "x"); },
        [] { RegistryReadDefault(HKEY_LOCAL_MACHINE, kBroker, "ListenerPort", "9200"); },
        [&] { RegistryValueNames(HKEY_LOCAL_MACHINE, kBroker, names); },
    };
    for (const auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const ERegistryError& e) {
            EXPECT_THAT(e.Message(), HasSubstr(where));
        }
    }
    // The list is cleared even though the call raised, so a caller that goes on after the error
    // does not work with old names.
    EXPECT_TRUE(names.Empty());
    EXPECT_EQ(ReadFile(hklm), before);
    EXPECT_THAT(FolderEntries(dir.File("machine")), ElementsAre("HKEY_LOCAL_MACHINE.reg"));
    // The other hive is not affected.
    RegistryWrite(HKEY_CURRENT_USER, kBroker, "Server", "x");
    EXPECT_EQ(RegistryRead(HKEY_CURRENT_USER, kBroker, "Server"), "x");
}

TEST_F(RegistryTest, TheHiveIsLookedUpAtEveryCall) {
    RegistryWrite(HKEY_LOCAL_MACHINE, kBroker, "Server", "first");
    {
        // The variable changes within the running process. The read that follows must go to the
        // new path, where no file exists, and not to content remembered from the first hive.
        test::ScopedEnv other("ORVEK_HKLM", dir.File("other/HKEY_LOCAL_MACHINE.reg"));
        EXPECT_EQ(RegistryRead(HKEY_LOCAL_MACHINE, kBroker, "Server"), "");
        RegistryWrite(HKEY_LOCAL_MACHINE, kBroker, "Server", "second");
    }
    // With the old path back in force, "first" shows that the second write went to the other file
    // only.
    EXPECT_EQ(RegistryRead(HKEY_LOCAL_MACHINE, kBroker, "Server"), "first");
}

TEST_F(RegistryTest, KeysAndNamesAHiveCannotHold) {
    // A key that cannot be created is like one that will not open: nothing happens.
    RegistryWrite(HKEY_LOCAL_MACHINE, "\\Software", "Server", "x");
    // The doubled backslash makes an empty part within the key's path, as the leading one above
    // does at its start. Such a write returns without an error, and no hive is created.
    RegistryWrite(HKEY_LOCAL_MACHINE, "Software\\\\Orvek", "Server", "x");
    EXPECT_FALSE(FileExists(hklm));
    EXPECT_EQ(RegistryRead(HKEY_LOCAL_MACHINE, "\\Software", "Server"), "");
    // A name with a line break opens the key but cannot be stored.
    try {
        // Unlike a bad key, a bad name must raise, so the caller learns that the value was not
        // stored.
        RegistryWrite(HKEY_LOCAL_MACHINE, kBroker, "two\nlines", "x");
        ADD_FAILURE() << "no error";
    } catch (const ERegistryError& e) {
        EXPECT_EQ(e.Message(), "Failed to set data for 'two\nlines'");
    }
    // The Broker key did not exist before the failed write, so this also shows that no hive with
    // just the new key is left behind.
    EXPECT_FALSE(FileExists(hklm));
}

} // namespace
} // namespace orvek
