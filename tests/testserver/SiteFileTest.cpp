// Site files: the demo site, the format's details, and errors that name the file and line.

#include "tools/testserver/Site.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>

namespace orvek::testserver {
namespace {

TEST(SiteFile, TheDemoSiteHasAnUploaderWhoseCodesTheIntroShows) {
    const Site site = LoadSite(ORVEK_TESTSERVER_DEMO_SITE);
    const SiteUser* demo = site.FindUser("DEMO");
    // Fatal, because the lines below dereference the pointer.
    ASSERT_NE(demo, nullptr);
    EXPECT_TRUE(demo->MayUpload);
    EXPECT_EQ(demo->Contexts, (std::vector<std::string>{"ZRM GUI UPLOAD"}));
    std::string intro;
    // The line break between the lines keeps a code from being found across the end of one and the
    // start of the next.
    for (const auto& line : site.IntroLines)
        intro += line + "\n";
    EXPECT_NE(intro.find(demo->AccessCode), std::string::npos);
    EXPECT_NE(intro.find(demo->VerifyCode), std::string::npos);
    ASSERT_NE(site.FindUser("EXPIRED"), nullptr);
    EXPECT_TRUE(site.FindUser("EXPIRED")->VerifyExpired);
    EXPECT_FALSE(site.FindUser("LOCKED")->RefusedReason.empty());
    EXPECT_EQ(site.FindUser("MULTI")->Divisions.size(), 2u);
}

TEST(SiteFile, EveryPairOfCodesTheDemoIntroShowsSignsOnAUserExactly) {
    // Codes compare exactly, so the intro must show them as the site writes them.
    const Site site = LoadSite(ORVEK_TESTSERVER_DEMO_SITE);
    // A code is a run of characters other than blanks, and several blanks may stand between the
    // two halves, so the intro can align its columns.
    const std::regex pair("access code (\\S+) +verify code (\\S+)");
    int shown = 0;
    for (const auto& line : site.IntroLines) {
        std::smatch m;
        if (!std::regex_search(line, m, pair))
            continue;
        ++shown;
        bool found = false;
        // Both codes have to belong to the same user; the access code of one with the verify code
        // of another does not count.
        for (const auto& user : site.Users)
            found = found || (user.AccessCode == m[1] && user.VerifyCode == m[2]);
        EXPECT_TRUE(found) << line;
    }
    // Without this the test would pass with nothing checked if the intro were worded differently
    // and no line matched.
    EXPECT_GE(shown, 1);
}

TEST(SiteFile, ValuesKeepQuotedBlanksRepeatAndArriveInTheCodePage) {
    // Each oddity of the format appears once: a blank after a value, which is dropped, blanks
    // inside quotes, which stay, an empty value, which still gives an intro line, and keys that
    // repeat and add up.
    const Site site = ParseSite("# comment\n"
                                "[site]\n"
                                "server-name = TEST \n"
                                "intro = \"  indented  \"\n"
                                "intro =\n"
                                "intro = caf\xC3\xA9\n"
                                "verify-min-length = 6\n"
                                "verify-needs-punctuation = yes\n"
                                "[user ann]\n"
                                "access = A1\n"
                                "division = 1^ONE^10^1\n"
                                "division = 2^TWO^20\n"
                                "upload = true\n",
                                "inline");
    EXPECT_EQ(site.ServerName, "TEST");
    // The two UTF-8 bytes C3 A9 arrive as the single byte E9.
    EXPECT_EQ(site.IntroLines, (std::vector<std::string>{"  indented  ", "", "caf\xE9"}));
    EXPECT_EQ(site.VerifyMinLength, 6);
    EXPECT_TRUE(site.VerifyNeedsPunctuation);
    const SiteUser* ann = site.FindUser("ann");
    ASSERT_NE(ann, nullptr);
    EXPECT_EQ(ann->Divisions.size(), 2u);
    EXPECT_TRUE(ann->MayUpload);
}

TEST(SiteFile, ErrorsNameTheFileAndTheLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"[site]\nno-such-key = 1\n", "site.ini:2: unknown site key 'no-such-key'"},
        {"[user A]\nupload = perhaps\n", "site.ini:2: 'perhaps' is not yes or no"},
        {"\n\n[site\n", "site.ini:3: section header without ']'"},
        {"[user A]\n[user A]\n", "site.ini:2: user 'A' defined twice"},
        {"[elsewhere]\n", "site.ini:1: unknown section [elsewhere]"},
        {"[site]\nverify-min-length = -3\n", "site.ini:2: '-3' is not a number"},
        {"[site]\njust text\n", "site.ini:2: expected 'key = value'"},
        {"[site]\nauto-user = NOBODY\n", "site.ini: auto-user 'NOBODY' has no [user] section"},
    };
    for (const auto& [text, message] : cases) {
        try {
            ParseSite(text, "site.ini");
            // Reached only when the parser throws nothing. An exception of a type other than the
            // one caught below fails the test through GoogleTest itself.
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
    EXPECT_THROW(LoadSite("/no/such/site.ini"), std::runtime_error);
}

} // namespace
} // namespace orvek::testserver
