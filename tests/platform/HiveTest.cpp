// The hive file format: parsing, writing back, key creation and where the hives live.

#include "platform/Hive.h"
#include "platform/Errors.h"
#include "platform/Ui.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvek::hive {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Puts a CR before each LF, so that raw string literals can be compared with the CRLF text that
// Serialize writes. The input must hold bare LFs: "\r\n" would become "\r\r\n".
std::string Crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

const char* const kRoot = "HKEY_LOCAL_MACHINE";

// The text comes from memory; the path is what error messages name, and the test of unparsable
// files expects this same path in them.
Hive ParseText(const std::string& text) {
    return Hive::Parse(text, kRoot, "/etc/orvek/test.reg");
}

// Keeps the hive's own order, so a comparison with ElementsAre checks where a key stands as well
// as that it exists.
std::vector<std::string> KeyPaths(const Hive& h) {
    std::vector<std::string> out;
    for (const auto& k : h.Keys())
        out.push_back(k.path);
    return out;
}

TEST(HiveFormat, ReadsEveryValueFormAndWritesItBackInExportForm) {
    // Hand-edited: LF line ends, odd spacing, upper-case hex, a wrapped list, comments, a key
    // listed twice and a name listed twice.
    const std::string file = R"(REGEDIT4

; machine-wide broker settings
[HKEY_LOCAL_MACHINE\Software\Orvek\Broker]
"Server"="broker.example"
"BrokerDr" = "C:\\Program Files\\Orvek \"new\""
@="unnamed"
"Retries"=dword:A
"Home"=hex(2):25,48,4F,4D,45,25,\
  00
"Blob"=hex:
"Multi"=hex(7):61,00,62,00,00
; the later line wins
"server"="broker2.example"

[hkey_local_machine\Software\Orvek\Broker]
"Caf)"
                             "\xE9"
                             R"("="na)"
                             "\xEF"
                             R"(ve"
; end
)";
    const Hive h = ParseText(file);
    // Both headers name the same key, the second with the root in lower case. They merge into one
    // entry, whose path leaves out the root's name.
    ASSERT_THAT(KeyPaths(h), ElementsAre("Software\\Orvek\\Broker"));
    const Key& k = h.Keys()[0];
    std::vector<std::string> names;
    for (const auto& v : k.values)
        names.push_back(v.name);
    // The later "server" line adds no entry: it replaces the data of "Server", which keeps its
    // place and spelling. The bytes E9 and EF are spliced in from ordinary literals, because an
    // escape inside a raw string would stay as typed.
    EXPECT_THAT(names, ElementsAre("Server", "BrokerDr", "", "Retries", "Home", "Blob", "Multi",
                                   "Caf\xE9"));
    // A quoted text is stored with its terminating zero, so the expected strings carry an explicit
    // length: 15 characters and the zero make 16 here, 28 and the zero make 29 below.
    EXPECT_EQ(k.Find("SERVER")->data, std::string("broker2.example\0", 16));
    EXPECT_EQ(k.Find("brokerdr")->data, std::string("C:\\Program Files\\Orvek \"new\"\0", 29));
    EXPECT_EQ(k.Find("Retries")->type, REG_DWORD);
    // dword:A is the number 10, kept as four bytes with the lowest first.
    EXPECT_EQ(k.Find("Retries")->data, std::string("\x0A\0\0\0", 4));
    EXPECT_EQ(k.Find("Home")->type, REG_EXPAND_SZ);
    // The backslash at the end of the line joined the two halves of the list; its last byte, 00,
    // is part of the data like the others.
    EXPECT_EQ(k.Find("Home")->data, std::string("%HOME%\0", 7));
    EXPECT_EQ(k.Find("Blob")->type, REG_BINARY);
    EXPECT_EQ(k.Find("Blob")->data, "");
    EXPECT_EQ(k.Find("Multi")->type, REG_MULTI_SZ);

    // The export form differs from the input in several ways: the later server text stands in the
    // first one's place and took its comment along, the number is padded to eight lower-case
    // digits, the wrapped list is one line, and the line ends are CRLF. The closing comment stays
    // at the end.
    const std::string expected = Crlf(R"(REGEDIT4

; machine-wide broker settings
[HKEY_LOCAL_MACHINE\Software\Orvek\Broker]
; the later line wins
"Server"="broker2.example"
"BrokerDr"="C:\\Program Files\\Orvek \"new\""
@="unnamed"
"Retries"=dword:0000000a
"Home"=hex(2):25,48,4f,4d,45,25,00
"Blob"=hex:
"Multi"=hex(7):61,00,62,00,00
"Caf)"
                                      "\xE9"
                                      R"("="na)"
                                      "\xEF"
                                      R"(ve"

; end
)");
    EXPECT_EQ(h.Serialize(), expected);
    // The export form must read back to itself, or each save would change a file that nobody
    // edited.
    EXPECT_EQ(ParseText(expected).Serialize(), expected);
}

TEST(HiveFormat, KeepsAsBytesWhatAQuotedTextCannotHold) {
    Hive h(kRoot);
    Key& k = h.CreateKey("K");
    // A line break inside quotes would end the line in the file, so this text has to go out as a
    // hex list of type 1.
    k.Set("Lines", REG_SZ, std::string("a\r\nb\0", 5));
    // Reading a quoted text adds a terminating zero. Written as "ab", these two bytes would come
    // back as three, so the hex form is needed to keep them exact.
    k.Set("NoZero", REG_SZ, "ab");
    // Two bytes do not fill a dword, so the dword: form cannot hold them and the list with type
    // number 4 is used.
    k.Set("Short", REG_DWORD, "ab");
    k.Set("Long", REG_BINARY, std::string(40, '\x7f'));
    const std::string text = h.Serialize();
    EXPECT_THAT(text, HasSubstr("\"Lines\"=hex(1):61,0d,0a,62,00\r\n"));
    EXPECT_THAT(text, HasSubstr("\"NoZero\"=hex(1):61,62\r\n"));
    EXPECT_THAT(text, HasSubstr("\"Short\"=hex(4):61,62\r\n"));
    // A long list wraps as the registry editor wraps it, every line within 80 columns.
    EXPECT_THAT(text, HasSubstr("\"Long\"=hex:7f,7f,"));
    // Forty bytes take 119 characters as a hex list, so the value is certain to need wrapping. The
    // loop measures each line up to its CRLF, and start moves two characters past that for the
    // next one.
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        EXPECT_LE(end - start, 80u);

    const Hive back = ParseText(text);
    // Fatal, because the loop below indexes the first key.
    ASSERT_EQ(back.Keys().size(), 1u);
    for (const auto& v : k.values) {
        const Value* got = back.Keys()[0].Find(v.name);
        ASSERT_NE(got, nullptr) << v.name;
        EXPECT_EQ(got->type, v.type) << v.name;
        EXPECT_EQ(got->data, v.data) << v.name;
    }
}

TEST(HiveFormat, ReportsAFileThatCannotBeParsedWithItsNameAndLine) {
    struct Case {
        const char* text;
        int line;
        // A fragment that the message must contain, not the whole message.
        const char* reason;
    };
    const Case cases[] = {
        {"[HKEY_LOCAL_MACHINE\\A]\n", 1, "REGEDIT4"},
        {"\n\nREGEDIT5\n", 3, "REGEDIT4"},
        {"\xEF\xBB\xBF\r\n\r\nREGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\nbad\r\n", 5, "quoted"},
        {"\xEF\xBB\xBF\xEF\xBB\xBFREGEDIT4\n", 1, "REGEDIT4"},
        {"Windows Registry Editor Version 5.00\n", 1, "REGEDIT4"},
        {"REGEDIT4\n\"A\"=\"x\"\n", 2, "before the first key"},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\Software]\n", 2, "not below HKEY_LOCAL_MACHINE"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\n", 2, "']'"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\\\\B]\n", 2, "empty part"},
        {"REGEDIT4\n[-HKEY_LOCAL_MACHINE\\A]\n", 2, "deletions"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"A\"=-\n", 3, "deletions"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\nServer=\"x\"\n", 3, "quoted"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"Server\"\"x\"\n", 3, "'='"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\n\"Dir\"=\"C:\\Orvek\\\"\n", 4, "closing"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"Open\"=\"x\n", 3, "closing"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"A\"=\"x\" y\n", 3, "after the closing"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"A\"=dword:123456789\n", 3, "dword:"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"A\"=dword:12g\n", 3, "dword:"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"A\"=hex:01,zz\n", 3, "hexadecimal byte"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"A\"=hex:012\n", 3, "','"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"A\"=hex:01,\\\n  02,\\\n  x\n", 5,
         "hexadecimal byte"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"A\"=hex:01,\\\n", 3, "end of the file"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"A\"=hex:01,\n", 3, "after ','"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"A\"=hex(q):01\n", 3, "hex(n)"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"A\"=text\n", 3, "expected after '='"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Caught by hand and not with EXPECT_THROW, because the message itself is examined.
        try {
            ParseText(c.text);
            ADD_FAILURE() << "parsed";
        } catch (const ERegistryError& e) {
            EXPECT_THAT(e.Message(),
                        HasSubstr("'/etc/orvek/test.reg', line " + std::to_string(c.line) + ":"));
            EXPECT_THAT(e.Message(), HasSubstr(c.reason));
        }
    }
}

// Reading is more lenient than writing. Each case gives a hand-typed form, the value it must
// yield, and then the strict form that Serialize must make of it.
TEST(HiveFormat, ReadsWhatAdministratorsTypeAndWritesItStrictly) {
    struct Case {
        const char* what;
        std::string text;
        const char* value; // of "Dir" in [HKEY_LOCAL_MACHINE\A]
    };
    const std::string key = "[HKEY_LOCAL_MACHINE\\A]\r\n";
    // A backslash escapes a backslash or a quote that follows it and otherwise stands for itself.
    // So \\srv\share\\x\"q\" \y reads as \srv\share\x"q" \y: the pair at the front becomes one
    // backslash, while the lone one before "share" stays.
    const Case cases[] = {
        {"lone backslashes", "REGEDIT4\r\n" + key + R"("Dir"="C:\Program Files\Orvek")",
         "C:\\Program Files\\Orvek"},
        {"lone and escaped backslashes mixed",
         "REGEDIT4\r\n" + key + R"("Dir"="\\srv\share\\x\"q\" \y")" + "\r\n",
         "\\srv\\share\\x\"q\" \\y"},
        {"byte order mark", "\xEF\xBB\xBFREGEDIT4\r\n" + key + R"("Dir"="x")", "x"},
        {"blank lines first", "\r\n  \r\n\tREGEDIT4\r\n" + key + R"("Dir"="x")", "x"},
        {"byte order mark and blank lines", "\xEF\xBB\xBF\n\nREGEDIT4\n" + key + R"("Dir"="x")",
         "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Hive h = ParseText(c.text);
        ASSERT_NE(h.FindKey("A"), nullptr);
        ASSERT_NE(h.FindKey("A")->Find("Dir"), nullptr);
        EXPECT_EQ(h.FindKey("A")->Find("Dir")->data, std::string(c.value) + '\0');
        // Written back in the strict form, which reads back the same.
        const std::string written = h.Serialize();
        // rfind from position 0 can match at position 0 alone, so this asks whether the text
        // starts with the header. A byte order mark or blank lines from the input would fail it.
        EXPECT_EQ(written.rfind("REGEDIT4\r\n", 0), 0u);
        const auto dir = written.find("\"Dir\"=");
        ASSERT_NE(dir, std::string::npos);
        // The expected line is built here from the value, independently of the hive's writer.
        // C:\Program Files gives C:\\Program Files, and a quote gets a backslash too.
        std::string strict = "\"Dir\"=\"";
        for (const char* p = c.value; *p; ++p) {
            if (*p == '\\' || *p == '"')
                strict += '\\';
            strict += *p;
        }
        // Cuts out the one line, from the name up to its CRLF, so a missing closing quote or
        // anything after it shows as a difference.
        EXPECT_EQ(written.substr(dir, written.find("\r\n", dir) - dir), strict + '"');
        EXPECT_EQ(ParseText(written).Serialize(), written);
    }
}

// Processor time of this thread to parse a hive of n values, spread over keys of perKey values
// each: the best of a few runs, so that a busy machine does not decide the outcome (time spent
// waiting for the processor does not count).
double ParseSeconds(int n, int perKey) {
    std::string text = "REGEDIT4\r\n";
    // Every perKey-th value opens a new key, starting with the first, since no value may stand
    // before a key. With perKey 1 each value has its own key.
    for (int i = 0; i < n; ++i) {
        if (i % perKey == 0)
            text += "\r\n[HKEY_LOCAL_MACHINE\\Software\\K" + std::to_string(i / perKey) + "]\r\n";
        text += "\"Value" + std::to_string(i) + "\"=\"" + std::to_string(i) + "\"\r\n";
    }
    double best = 1e9;
    auto cpuSeconds = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    };
    for (int run = 0; run < 7; ++run) {
        // The text is built before the clock starts, and the hive is destroyed after took is
        // computed, so the parse alone is measured.
        const double start = cpuSeconds();
        const Hive h = ParseText(text);
        const double took = cpuSeconds() - start;
        // The division rounds up: 500 values at 500 a key give (500 + 499) / 500 = 1 key, and
        // 32,000 at 1 a key give 32,000.
        EXPECT_EQ(h.Keys().size(), static_cast<std::size_t>((n + perKey - 1) / perKey));
        best = std::min(best, took);
    }
    return best;
}

TEST(HiveFormat, ParsingGrowsLinearlyWithValuesAndKeys) {
    // 64 times the values may take about 64 times as long, a few times that where the larger
    // text no longer fits the processor's caches and other processes share them; a parse that
    // compares each value or key with those before it takes about 4,096 times as long.
    for (const int perKey : {32000, 1}) {
        SCOPED_TRACE(perKey == 1 ? "32,000 keys of one value" : "32,000 values in one key");
        const double small = ParseSeconds(500, std::min(perKey, 500));
        const double large = ParseSeconds(32000, perKey);
        // The factor 1024 is 16 times the linear growth of 64 and a quarter of the quadratic
        // 4,096, which leaves room for noise on one side and still catches a quadratic parse on
        // the other. The floor of 1e-5 s keeps a tiny first measurement from making the limit
        // absurdly small; the limit is at least about 10 ms.
        EXPECT_LT(large, 1024 * std::max(small, 1e-5)) << small << " s, then " << large << " s";
    }
}

TEST(HiveFormat, KeysAndNamesListedAgainInAnotherCaseMergeWhateverTheirNumber) {
    // Few names are compared one by one and many are looked up: every count merges alike.
    for (const int n : {1, 7, 8, 9, 20}) {
        SCOPED_TRACE(n);
        std::string text = "REGEDIT4\n";
        // The whole set is written twice, first as Key0, Name0 and so on, then as KEY0, nAME0. A
        // repeat therefore comes after all the first spellings, and not directly after its own.
        for (const char* spelling : {"Key", "KEY"}) {
            for (int k = 0; k < n; ++k) {
                text += "[HKEY_LOCAL_MACHINE\\" + std::string(spelling) + std::to_string(k) + "]\n";
                // The spelling is turned into a std::string for the comparison, because == on two
                // char pointers would compare addresses.
                for (int v = 0; v < n; ++v)
                    text += "\"" + std::string(spelling == std::string("Key") ? "Name" : "nAME") +
                            std::to_string(v) + "\"=\"" + spelling + "\"\n";
            }
        }
        const Hive h = ParseText(text);
        ASSERT_EQ(h.Keys().size(), static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k) {
            const Key& key = h.Keys()[static_cast<std::size_t>(k)];
            // The first spelling of a key and of a name survives, while the data is that of the
            // last line, "KEY".
            EXPECT_EQ(key.path, "Key" + std::to_string(k));
            ASSERT_EQ(key.values.size(), static_cast<std::size_t>(n));
            for (int v = 0; v < n; ++v) {
                EXPECT_EQ(key.values[static_cast<std::size_t>(v)].name, "Name" + std::to_string(v));
                EXPECT_EQ(key.values[static_cast<std::size_t>(v)].data, std::string("KEY\0", 4));
            }
        }
    }
}

TEST(HiveFormat, AnEmptyFileIsAnEmptyHive) {
    // A text of white space needs no REGEDIT4 line, while a text with content but without that
    // line is refused.
    for (const char* text : {"", "\r\n  \n", "REGEDIT4\r\n", "REGEDIT4"})
        EXPECT_TRUE(ParseText(text).Keys().empty()) << text;
}

TEST(HiveKeys, CreateKeyAddsTheMissingPathInTreeOrderWithTheStoredCase) {
    // The file lists neither Software nor Software\Orvek by itself, and creating keys below them
    // does not add them: a parent implied by a listed path counts as present.
    Hive h = ParseText("REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Orvek\\Broker]\n"
                       "[HKEY_LOCAL_MACHINE\\Software\\Other]\n");
    h.CreateKey("SOFTWARE\\orvek\\broker\\Servers").Set("a,1", REG_SZ, std::string(1, '\0'));
    h.CreateKey("software\\ORVEK\\Signon");
    h.CreateKey("Zeta");
    // Servers follows its parent Broker, and Signon follows the whole Broker branch but stands
    // before Other, which lies outside Orvek. The parts that existed keep the file's spelling,
    // whatever case the caller used.
    EXPECT_THAT(KeyPaths(h),
                ElementsAre("Software\\Orvek\\Broker", "Software\\Orvek\\Broker\\Servers",
                            "Software\\Orvek\\Signon", "Software\\Other", "Zeta"));
    // Comparing addresses shows that creating a key that exists, in any case, returns that key and
    // not an equal copy.
    EXPECT_EQ(&h.CreateKey("software\\orvek\\BROKER\\servers"),
              h.FindKey("Software\\Orvek\\Broker\\Servers"));
    // A key created from nothing brings its parents, as the registry editor lists them.
    Hive empty(kRoot);
    empty.CreateKey("Software\\Orvek\\Broker");
    EXPECT_THAT(KeyPaths(empty),
                ElementsAre("Software", "Software\\Orvek", "Software\\Orvek\\Broker"));
}

TEST(HiveKeys, ValueNamesKeepTheirPlaceAndCase) {
    Key k;
    k.Set("Zeta", REG_SZ, "1");
    k.Set("alpha", REG_SZ, "2");
    // Same name in another case: type and data are replaced, but the entry keeps its place and the
    // spelling "alpha". That is why four calls leave three values.
    k.Set("ALPHA", REG_DWORD, "3333");
    k.Set("", REG_SZ, "4");
    ASSERT_EQ(k.values.size(), 3u);
    EXPECT_EQ(k.values[1].name, "alpha");
    EXPECT_EQ(k.values[1].type, REG_DWORD);
    EXPECT_EQ(k.Find("Alpha")->data, "3333");
    EXPECT_EQ(k.Find("")->data, "4");
    // A missing name gives a null pointer, so callers must check before they read the data.
    EXPECT_EQ(k.Find("beta"), nullptr);
}

TEST(HiveKeys, ValidPathsAndNames) {
    for (const char* ok : {"", "Software", "Software\\Orvek\\Broker", "a]b [c]"})
        EXPECT_TRUE(ValidKeyPath(ok)) << ok;
    // A backslash at either end or doubled would make an empty part, which the parser refuses as
    // well; a line break would split the key's header in the file.
    for (const char* bad : {"\\Software", "Software\\", "Software\\\\Orvek", "a\nb", "a\rb"})
        EXPECT_FALSE(ValidKeyPath(bad)) << bad;
    // The length is explicit because a string made from the bare literal would stop at the zero
    // and test just "a", which is valid.
    EXPECT_FALSE(ValidKeyPath(std::string("a\0b", 3)));
    EXPECT_TRUE(ValidValueName(""));
    EXPECT_TRUE(ValidValueName("host,9200 \"x\" \\y"));
    EXPECT_FALSE(ValidValueName("a\nb"));
    EXPECT_FALSE(ValidValueName(std::string("a\0b", 3)));
}

// Sets a file's modification time to `seconds` ago (its change time becomes now).
void SetModifiedAgo(const std::string& file, int seconds) {
    // The first entry is the access time, which UTIME_OMIT leaves as it is; the second is the
    // modification time.
    const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - seconds, 0}};
    // A failed ASSERT leaves this helper, not the test that called it; the failure is recorded and
    // the test runs on.
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(HiveFile, AnotherProgramsChangeIsSeenAtTheNextUserAction) {
    test::TempDir dir;
    const std::string file = dir.File("HKEY_LOCAL_MACHINE.reg");
    const auto text = [](char c) {
        return "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"V\"=\"" + std::string(1, c) + "\"\r\n";
    };
    const auto value = [&](const std::shared_ptr<const Hive>& h) {
        return h->FindKey("A")->Find("V")->data;
    };
    dir.Write("HKEY_LOCAL_MACHINE.reg", text('1'));
    // An hour-old modification time keeps the file out of the changed-a-moment-ago case at the end
    // of this test, where each action brings a new read.
    SetModifiedAgo(file, 3600);
    // The checks use differences from this baseline, since the count may already include parses
    // made by earlier tests.
    const std::uint64_t parses = FileParses();
    const auto first = Load(file, kRoot);
    EXPECT_EQ(FileParses(), parses + 1);
    NoticeChanges();
    // The same pointer means that the copy itself was handed out again, not an equal hive parsed
    // anew.
    EXPECT_EQ(Load(file, kRoot).get(), first.get());
    EXPECT_EQ(FileParses(), parses + 1);

    // Rewritten in place with the same size and modification time: its change time moved. Until
    // the next user action the copy stands.
    {
        // The block closes the stream, so the bytes are in the file before its time is set back; a
        // later flush would move the modification time again.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text('2');
    }
    SetModifiedAgo(file, 3600);
    EXPECT_EQ(Load(file, kRoot).get(), first.get());
    NoticeChanges();
    const auto second = Load(file, kRoot);
    EXPECT_EQ(value(second), std::string("2\0", 2));
    NoticeChanges();
    EXPECT_EQ(Load(file, kRoot).get(), second.get());

    // Replaced by another file of the same size and times.
    dir.Write("other.reg", text('3'));
    // Size and modification time equal those of the file it replaces, so neither can give the
    // change away.
    SetModifiedAgo(dir.File("other.reg"), 3600);
    std::filesystem::rename(dir.File("other.reg"), file);
    NoticeChanges();
    EXPECT_EQ(value(Load(file, kRoot)), std::string("3\0", 2));

    // A file changed a moment ago could change again unseen within the same clock granule: it is
    // read again at the next action, though not at every read.
    dir.Write("HKEY_LOCAL_MACHINE.reg", text('4'));
    NoticeChanges();
    const auto fresh = Load(file, kRoot);
    EXPECT_EQ(value(fresh), std::string("4\0", 2));
    EXPECT_EQ(Load(file, kRoot).get(), fresh.get());
    NoticeChanges();
    // fresh still owns the old hive, so a new one cannot be given the same address and differing
    // pointers do mean a new read.
    EXPECT_NE(Load(file, kRoot).get(), fresh.get());

    // A file that is gone reads as an empty hive and not as an error or as the last copy.
    std::filesystem::remove(file);
    NoticeChanges();
    EXPECT_TRUE(Load(file, kRoot)->Keys().empty());
}

// The file is read to its end, however its length falls against the reads' sizes.
TEST(HiveFile, AFileIsReadWholeWhateverItsLength) {
    test::TempDir dir;
    const std::string file = dir.File("HKEY_LOCAL_MACHINE.reg");
    const std::string head = "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"V\"=\"";
    const std::string tail = "\"\r\n";
    // The value is padded to make the file exactly this long: head and tail take 42 bytes, so a
    // length of 60 leaves 18 characters. A length below 42 would wrap the unsigned subtraction.
    // Three of the lengths are one below, at and one above 16384, so an off-by-one at that size
    // would show.
    for (const std::size_t length : {std::size_t{60}, std::size_t{16383}, std::size_t{16384},
                                     std::size_t{16385}, std::size_t{300000}}) {
        SCOPED_TRACE(length);
        const std::string value(length - head.size() - tail.size(), 'x');
        dir.Write("HKEY_LOCAL_MACHINE.reg", head + value + tail);
        NoticeChanges();
        const auto hive = Load(file, kRoot);
        ASSERT_NE(hive->FindKey("A"), nullptr);
        EXPECT_EQ(hive->FindKey("A")->Find("V")->data, value + '\0');
    }
}

TEST(HiveFile, OurOwnWritesAreSeenAtOnceAndNeverReadBack) {
    test::TempDir dir;
    const std::string file = dir.File("sub/HKEY_LOCAL_MACHINE.reg");
    const std::uint64_t parses = FileParses();
    // Each call changes one value and leaves the others, so a write that started from an outdated
    // copy would lose the value set before it.
    const auto set = [&](const char* name, const char* data) {
        return Update(file, kRoot, [&](Hive& h) {
            h.CreateKey("A").Set(name, REG_SZ, std::string(data) + '\0');
            return true;
        });
    };
    // A first start: no file yet, then writes, each seen by the next read.
    EXPECT_TRUE(Load(file, kRoot)->Keys().empty());
    ASSERT_EQ(set("V", "1"), WriteResult::Written);
    EXPECT_EQ(Load(file, kRoot)->FindKey("A")->Find("V")->data, std::string("1\0", 2));
    ASSERT_EQ(set("W", "2"), WriteResult::Written);
    NoticeChanges();
    const auto after = Load(file, kRoot);
    EXPECT_EQ(after->FindKey("A")->Find("W")->data, std::string("2\0", 2));
    // Loading the absent file did not count as a parse either, so the number has not moved since
    // the start of the test.
    EXPECT_EQ(FileParses(), parses) << "our own writes caused a parse";

    // What the file holds is what the copy says.
    std::ifstream in(file, std::ios::binary);
    const std::string onDisk((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    EXPECT_EQ(onDisk, after->Serialize());

    // Another program's change between our writes is kept: the next write reads the file first.
    const std::string theirs = onDisk + "\"X\"=\"3\"\r\n";
    dir.Write("sub/other.reg", theirs);
    std::filesystem::rename(dir.File("sub/other.reg"), file);
    ASSERT_EQ(set("V", "4"), WriteResult::Written);
    // The write itself parsed their version, once. X then survives from it, and V takes our new
    // data.
    EXPECT_EQ(FileParses(), parses + 1);
    const auto merged = Load(file, kRoot);
    EXPECT_EQ(merged->FindKey("A")->Find("X")->data, std::string("3\0", 2));
    EXPECT_EQ(merged->FindKey("A")->Find("V")->data, std::string("4\0", 2));
}

std::string FileText(const std::string& file) {
    // A file that cannot be opened gives an empty text, so callers may ask before the file exists.
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The hive's folder holds only the hives: no copy of a write was left behind.
std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // The directory iterator has no defined order, so the names are sorted for comparison with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(HiveFile, WritesBesideTheCallerAreSeenAtOnceAndInTheFileOnceFinished) {
    test::TempDir dir; // both hives in one folder: they share its lock
    const std::string machine = dir.File("HKEY_LOCAL_MACHINE.reg");
    const std::string user = dir.File("HKEY_CURRENT_USER.reg");
    dir.Write(".HKEY_LOCAL_MACHINE.reg.Ab3dEf", "half"); // left by a writer that was killed
    const auto set = [](const std::string& file, const char* root, const char* name,
                        const char* data) {
        return Update(file, root, [&](Hive& h) {
            h.CreateKey("A").Set(name, REG_SZ, std::string(data) + '\0');
            return true;
        });
    };
    const std::uint64_t parses = FileParses();
    const std::uint64_t rewrites = FileRewrites();
    {
        const BackgroundWrites beside;
        // Written is returned although nothing is on the disk yet: inside the scope it means that
        // the change was accepted and that Load shows it.
        ASSERT_EQ(set(machine, kRoot, "V", "1"), WriteResult::Written);
        ASSERT_EQ(set(user, "HKEY_CURRENT_USER", "U", "2"), WriteResult::Written);
        ASSERT_EQ(set(machine, kRoot, "W", "3"), WriteResult::Written);
        NoticeChanges(); // a user action inside the start: the writes are still held
        const auto m = Load(machine, kRoot);
        EXPECT_EQ(m->FindKey("A")->Find("V")->data, std::string("1\0", 2));
        EXPECT_EQ(m->FindKey("A")->Find("W")->data, std::string("3\0", 2));
        EXPECT_EQ(Load(user, "HKEY_CURRENT_USER")->FindKey("A")->Find("U")->data,
                  std::string("2\0", 2));
    }
    // Nothing has touched the disk yet.
    EXPECT_THAT(FolderNames(dir.Path()), ElementsAre(".HKEY_LOCAL_MACHINE.reg.Ab3dEf"));
    FinishWrites();
    // Three updates went to two files; the two for the machine hive were combined into one
    // rewrite.
    EXPECT_EQ(FileRewrites(), rewrites + 2) << "one rewrite for each file";
    EXPECT_EQ(FileText(machine), Load(machine, kRoot)->Serialize());
    EXPECT_EQ(FileText(user), Load(user, "HKEY_CURRENT_USER")->Serialize());
    EXPECT_NE(FileText(machine).find("\"W\"=\"3\""), std::string::npos);
    // The half-written file of the killed writer is gone as well, cleared away in the course of
    // the writing.
    EXPECT_THAT(FolderNames(dir.Path()),
                ElementsAre("HKEY_CURRENT_USER.reg", "HKEY_LOCAL_MACHINE.reg"));
    EXPECT_TRUE(TakeWriteFailures().empty());
    NoticeChanges();
    Load(machine, kRoot);
    EXPECT_EQ(FileParses(), parses) << "our own writes caused a parse";
    // The folder's lock has gone with the last write: another program may write now.
    const int folder = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
    // A lock taken with flock belongs to the open descriptor, so one still held through another
    // descriptor would conflict even within this process. LOCK_NB makes that a failure here
    // instead of a wait without end.
    EXPECT_EQ(::flock(folder, LOCK_EX | LOCK_NB), 0);
    ::close(folder);
    // A write outside the scope waits for nothing and is in the file when it returns.
    ASSERT_EQ(set(machine, kRoot, "V", "4"), WriteResult::Written);
    // Checked without FinishWrites in between, as this write is done in the call itself.
    EXPECT_NE(FileText(machine).find("\"V\"=\"4\""), std::string::npos);
}

TEST(HiveFile, AWriteBesideTheCallerThatFailsLeavesTheFileAndIsSaidOnce) {
    test::TempDir dir;
    const std::string file = dir.File("HKEY_LOCAL_MACHINE.reg");
    const std::string before = Crlf("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n\"V\"=\"1\"\n");
    dir.Write("HKEY_LOCAL_MACHINE.reg", before);
    // A disk that takes no more than the file holds now.
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Writing past the size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored the write fails with EFBIG, the error expected in the message below.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Just the soft limit is lowered; a process without privileges could not raise a lowered hard
    // limit again. The file's present size is the limit, so the longer new text cannot fit.
    small.rlim_cur = before.size();
    ::setrlimit(RLIMIT_FSIZE, &small);
    {
        const BackgroundWrites beside;
        ASSERT_EQ(Update(file, kRoot,
                         [](Hive& h) {
                             h.CreateKey("A").Set("W", REG_SZ, std::string("a longer text") + '\0');
                             return true;
                         }),
                  WriteResult::Written);
        // Until the write is tried, the copy shows the new value; the failure takes it back later.
        EXPECT_NE(Load(file, kRoot)->FindKey("A")->Find("W"), nullptr);
    }
    // Has to come before the limit is restored, or the writer might run under the old limit and
    // succeed.
    FinishWrites();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(FileText(file), before);
    EXPECT_THAT(FolderNames(dir.Path()), ElementsAre("HKEY_LOCAL_MACHINE.reg"));
    EXPECT_EQ(Load(file, kRoot)->FindKey("A")->Find("W"), nullptr) << "read from the file again";
    // Said at the next user action, once.
    ui::ClearShownMessageBoxes();
    // Guarded counts as a user action. The first call reports the failure and the second finds
    // nothing left to report, so exactly one message box is expected.
    ui::Guarded([] {});
    ui::Guarded([] {});
    ASSERT_EQ(ui::ShownMessageBoxes().size(), 1u);
    EXPECT_EQ(ui::ShownMessageBoxes()[0].text,
              "Registry file '" + file + "' could not be written: " + std::strerror(EFBIG));
}

// Polls until the file holds the text (at most 5 s: a loaded disk may be slow to flush).
bool FileComesToHold(const std::string& file, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (FileText(file).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(HiveFile, HeldWritesGoOutAtStartWritesOrAtTheFirstUserActionAfterTheStart) {
    test::TempDir dir;
    const std::string file = dir.File("sub/HKEY_LOCAL_MACHINE.reg");
    const auto set = [&file](const char* name) {
        return Update(file, kRoot, [name](Hive& h) {
            h.CreateKey("A").Set(name, REG_SZ, std::string("1") + '\0');
            return true;
        });
    };
    {
        const BackgroundWrites beside;
        // The scope holds this write until StartWrites, so the folder check that follows does not
        // race with the writer.
        ASSERT_EQ(set("V"), WriteResult::Written);
        EXPECT_FALSE(std::filesystem::exists(dir.File("sub"))) << "not even the folder is made";
        StartWrites(); // the first window has painted
        // StartWrites does not wait for the disk, so the test has to poll for the result.
        EXPECT_TRUE(FileComesToHold(file, "\"V\"=\"1\""));
        ASSERT_EQ(set("W"), WriteResult::Written); // after the paint: to the writer at once
        EXPECT_TRUE(FileComesToHold(file, "\"W\"=\"1\""));
    }
    {
        // A new scope holds writes again, although StartWrites was called in the one before it.
        const BackgroundWrites beside;
        ASSERT_EQ(set("X"), WriteResult::Written);
    }
    // Leaving the scope neither writes the change nor drops it.
    EXPECT_EQ(FileText(file).find("\"X\""), std::string::npos) << "held past the start";
    // Outside a scope, a user action releases the held writes. Inside one it does not, as the test
    // with the two hives shows.
    NoticeChanges();
    EXPECT_TRUE(FileComesToHold(file, "\"X\"=\"1\""));
    // Waits until the writer is done; before that, an empty list of failures would prove nothing.
    FinishWrites();
    EXPECT_TRUE(TakeWriteFailures().empty());
}

TEST(HiveFile, AHeldWriteKeepsAnotherProgramsChangeMadeMeanwhile) {
    test::TempDir dir;
    const std::string file = dir.File("HKEY_LOCAL_MACHINE.reg");
    const std::string before = Crlf("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n\"V\"=\"1\"\n");
    dir.Write("HKEY_LOCAL_MACHINE.reg", before);
    // Brings the file into memory first, so that the baseline already includes this parse and the
    // writer's later one is the only addition.
    Load(file, kRoot);
    const std::uint64_t parses = FileParses();
    {
        const BackgroundWrites beside;
        ASSERT_EQ(Update(file, kRoot,
                         [](Hive& h) {
                             // Our change makes the key A\B while the other program adds a value
                             // to A, so the merged file must hold both.
                             h.CreateKey("A\\B").Set("W", REG_SZ, std::string("2") + '\0');
                             return true;
                         }),
                  WriteResult::Written);
        // Another program, before our writer came to the file.
        dir.Write("other.reg", before + "\"X\"=\"3\"\r\n");
        // The rename comes while our write is still held, so the copy that the update started from
        // is out of date when the writer reaches the file.
        std::filesystem::rename(dir.File("other.reg"), file);
    }
    FinishWrites();
    EXPECT_EQ(FileParses(), parses + 1) << "the writer read their version once";
    NoticeChanges();
    const auto merged = Load(file, kRoot);
    EXPECT_EQ(FileParses(), parses + 1) << "what the writer left is what we hold";
    // Memory and disk must agree after the merge, or the next write would start from something the
    // file does not hold.
    EXPECT_EQ(FileText(file), merged->Serialize());
    EXPECT_EQ(merged->FindKey("A")->Find("V")->data, std::string("1\0", 2));
    EXPECT_EQ(merged->FindKey("A")->Find("X")->data, std::string("3\0", 2));
    EXPECT_EQ(merged->FindKey("A\\B")->Find("W")->data, std::string("2\0", 2));
}

TEST(HiveFile, AHeldWriteToAHiveThatCannotBeWrittenIsDroppedSilently) {
    test::TempDir dir;
    dir.Write("plain", "a file where a folder would be");
    // A path through a plain file fails whatever the user's rights, so the result does not depend
    // on who runs the test.
    const std::string file = dir.File("plain/HKEY_LOCAL_MACHINE.reg");
    {
        const BackgroundWrites beside;
        // The update is accepted as usual, because whether the file can be written turns out when
        // the writer tries.
        ASSERT_EQ(Update(file, kRoot,
                         [](Hive& h) {
                             h.CreateKey("A").Set("V", REG_SZ, std::string("1") + '\0');
                             return true;
                         }),
                  WriteResult::Written);
        EXPECT_NE(Load(file, kRoot)->FindKey("A"), nullptr);
    }
    FinishWrites();
    // Unlike the write that hits the size limit, this one leaves no failure to report; the change
    // is given up and the next Load shows the hive without it.
    EXPECT_TRUE(TakeWriteFailures().empty()) << "read-only, as Update would have said";
    EXPECT_EQ(Load(file, kRoot)->FindKey("A"), nullptr) << "read from the file again";
}

TEST(HiveLocation, FollowsTheEnvironmentAtEveryCall) {
    using test::ScopedEnv;
    {
        // A path given in these two variables is used as it stands and comes before the other
        // places.
        ScopedEnv lm("ORVEK_HKLM", "/srv/a.reg");
        ScopedEnv cu("ORVEK_HKCU", "/srv/b.reg");
        EXPECT_EQ(FilePath(Root::LocalMachine), "/srv/a.reg");
        EXPECT_EQ(FilePath(Root::CurrentUser), "/srv/b.reg");
    }
    ScopedEnv lm("ORVEK_HKLM", "");
    ScopedEnv cu("ORVEK_HKCU", "");
    // With no path given for a hive, the user's hive is looked for under XDG_CONFIG_HOME and,
    // failing that, under .config in HOME. The machine's hive has one fixed place and does not
    // depend on either.
    ScopedEnv home("HOME", "/home/ann");
    EXPECT_EQ(FilePath(Root::LocalMachine), "/etc/orvek/HKEY_LOCAL_MACHINE.reg");
    {
        // Set within its own block, so the same FilePath call can be repeated after it with a
        // different result, which shows that no earlier answer is kept.
        ScopedEnv xdg("XDG_CONFIG_HOME", "/home/ann/cfg");
        EXPECT_EQ(FilePath(Root::CurrentUser), "/home/ann/cfg/orvek/HKEY_CURRENT_USER.reg");
    }
    ScopedEnv xdg("XDG_CONFIG_HOME", "");
    EXPECT_EQ(FilePath(Root::CurrentUser), "/home/ann/.config/orvek/HKEY_CURRENT_USER.reg");
    EXPECT_STREQ(RootName(Root::CurrentUser), "HKEY_CURRENT_USER");
    EXPECT_STREQ(RootName(Root::LocalMachine), "HKEY_LOCAL_MACHINE");
}

} // namespace
} // namespace orvek::hive
