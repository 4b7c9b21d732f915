#pragma once
// The user's home folder, one rule for every part that needs it (drive C:, the user's hive file).

#include <string>

namespace orvek {

// $HOME when it is set and not empty, else the user's entry in the password database, else "/";
// without trailing slashes (except "/" itself).
std::string HomeFolder();

} // namespace orvek
