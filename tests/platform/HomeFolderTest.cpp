/*
 * Checks that HomeFolder() gives $HOME when that is set and not empty, and otherwise the directory
 * from the user's password entry. The environment belongs to the whole process, so a KeptHome made
 * before the first change restores it on leaving the test, even after a failed ASSERT.
 */
#include "platform/HomeFolder.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace orvek {
namespace {

// Puts $HOME back as it was.
class KeptHome {
public:
    KeptHome() {
        if (const char* home = std::getenv("HOME"))
            kept_ = home;
    }
    ~KeptHome() {
        if (kept_)
            ::setenv("HOME", kept_->c_str(), 1);
        else
            ::unsetenv("HOME");
    }
    KeptHome(const KeptHome&) = delete;
    KeptHome& operator=(const KeptHome&) = delete;

private:
    // Empty means HOME was unset, which the destructor must tell apart from HOME set to "".
    std::optional<std::string> kept_;
};

TEST(HomeFolderTest, FromHomeElseFromThePasswordDatabase) {
    const KeptHome kept;
    const passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    std::string fromDatabase = pw->pw_dir;
    // HomeFolder() drops trailing slashes, so the expected value must too; the size test keeps a
    // lone "/" whole.
    while (fromDatabase.size() > 1 && fromDatabase.back() == '/')
        fromDatabase.pop_back();

    struct Case {
        const char* home; // nullptr: unset
        std::string expected;
    };
    for (const Case& c : {Case{"/home/ann", "/home/ann"}, Case{"/home/ann//", "/home/ann"},
                          Case{"/", "/"}, Case{"", fromDatabase}, Case{nullptr, fromDatabase}}) {
        if (c.home)
            ::setenv("HOME", c.home, 1);
        else
            ::unsetenv("HOME");
        EXPECT_EQ(HomeFolder(), c.expected) << (c.home ? c.home : "(unset)");
    }
}

} // namespace
} // namespace orvek
