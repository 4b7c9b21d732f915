/*
 * Takes the first non-empty candidate of environment, password database and root, then trims it.
 */
#include "platform/HomeFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace orvek {

std::string HomeFolder() {
    std::string home;
    if (const char* env = std::getenv("HOME"); env != nullptr)
        home = env;
    if (home.empty())
        if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
            home = pw->pw_dir;
    if (home.empty())
        home = "/";
    // The size test spares the root: "/srv/x//" becomes "/srv/x", and "///" becomes "/".
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return home;
}

} // namespace orvek
