#pragma once
// The disk side of the hive files (platform/Hive.h): reading a file whole, knowing it again by its
// stamp, and replacing it atomically under its folder's lock.

#include "platform/FileDescriptor.h"
#include "platform/Hive.h"

#include <chrono>
#include <cstdint>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

namespace orvek::hive {

enum class ReadStatus { Ok, Missing, Denied };

// The file's bytes, and its status when `info` is given. Raises ERegistryError
// "Registry file '<file>' cannot be read: <reason>" for any failure but a missing or forbidden
// file.
ReadStatus ReadWhole(const std::string& file, std::string& bytes, struct stat* info);

// What tells one version of a file from another.
struct FileStamp {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = -1;
    std::int64_t changedNs = -1; // also moves when a tool sets the modification time back
    bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const struct stat& info);
FileStamp StampOf(const std::string& file); // not present when it cannot be looked at
std::chrono::system_clock::time_point Modified(const struct stat& info);

// Longer than the clock granule of the file systems a hive may live on (2 s on the coarsest).
constexpr auto kRacyWindow = std::chrono::seconds(3);

// Where a hive is written: the file (a symbolic link followed, so the link stays) and its folder.
struct Target {
    std::string file;
    std::string folder;
};

// Whether the hive may be written (Written) or not (ReadOnly). The user must be able to read and
// write the hive, or create it (its folder is created when missing), and to put a new file in its
// folder, since the hive is only ever replaced whole.
WriteResult OpenForWriting(const std::string& path, Target& target);

// The lock spans read, change and write, so that no process overwrites another's change. It is
// taken on the hive's folder, whose inode stays while the hive is replaced, so no lock file is
// left beside the hive (an administrator's /etc stays as the package made it). Written when held;
// else errno says why.
WriteResult LockFolder(const std::string& folder, FileDescriptor& lock);

// Removes the temporary copies that writers killed before their rename left behind. Called with
// the lock held: no other writer has one open then.
void RemoveStaleCopies(const std::string& file, const std::string& folder);

// Writes the new contents beside the hive and renames them over it, so that the hive is always
// either the old file or the new one, whole; `old` is the file being replaced, if any. 0, or the
// error of the step that failed.
int Replace(const std::string& file, const std::string& folder, const std::string& bytes,
            const struct stat* old);

} // namespace orvek::hive
