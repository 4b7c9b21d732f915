// Hive files on disk: where they live, reading them, and replacing them atomically under a lock.
#include "platform/Hive.h"

#include "platform/Context.h"
#include "platform/Errors.h"
#include "platform/FileDescriptor.h"
#include "platform/HomeFolder.h"
#include "platform/Text.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvek::hive {

namespace {

// ---- files -------------------------------------------------------------------------------------

enum class ReadStatus { Ok, Missing, Denied };

[[noreturn]] void ReadFailure(const std::string& file, int err) {
    throw ERegistryError("Registry file '" + file + "' cannot be read: " + std::strerror(err));
}

ReadStatus ReadWhole(const std::string& file, std::string& bytes, struct stat* info) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return ReadStatus::Missing;
        if (errno == EACCES || errno == EPERM)
            return ReadStatus::Denied;
        ReadFailure(file, errno);
    }
    const FileDescriptor guard(fd);
    if (info && fstat(fd, info) != 0)
        ReadFailure(file, errno);
    bytes.clear();
    char buf[16384];
    for (;;) {
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ReadFailure(file, errno);
        }
        if (got == 0)
            return ReadStatus::Ok;
        bytes.append(buf, static_cast<std::size_t>(got));
    }
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

bool Writable(const std::string& path, int mode) {
    return faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

// The temporary copies of a hive are named ".<hive name>.XXXXXX" in its folder.
std::string TemporaryPrefix(const std::string& file) {
    return "." + std::filesystem::path(file).filename().string() + ".";
}

// Removes the temporary copies that writers killed before their rename left behind. Called with
// the lock held: no other writer has one open then.
void RemoveStaleCopies(const std::string& file, const std::string& folder) {
    const std::string prefix = TemporaryPrefix(file);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 &&
            it->is_regular_file(ec))
            unlink(it->path().c_str());
    }
}

// Writes the new contents beside the hive and renames them over it, so that the hive is always
// either the old file or the new one, whole.
bool Replace(const std::string& file, const std::string& folder, const std::string& bytes,
             const struct stat* old) {
    std::string tmp = folder + "/" + TemporaryPrefix(file) + "XXXXXX";
    FileDescriptor copy(mkostemp(tmp.data(), O_CLOEXEC));
    if (!copy.Valid())
        return false;
    const int fd = copy.Get();
    // The copy gets the hive's owner, group and mode before it holds any of its contents, so that
    // a copy left behind by a killed writer shows no more than the hive does.
    if (old) {
        // Keep the hive's group (and, for root, its owner), so that whoever shared it still can.
        if (fchown(fd, geteuid() == 0 ? old->st_uid : static_cast<uid_t>(-1), old->st_gid) != 0) {
            // Not a member of that group: the file becomes ours, as any edit would make it.
        }
    }
    bool ok = fchmod(fd, old ? (old->st_mode & 07777) : 0644) == 0;
    ok = ok && WriteAll(fd, bytes);
    ok = ok && fsync(fd) == 0;
    ok = copy.Close() && ok;
    ok = ok && rename(tmp.c_str(), file.c_str()) == 0;
    if (!ok) {
        unlink(tmp.c_str());
        return false;
    }
    // The copy's bytes are on the disk before the rename, so a crash leaves either file whole;
    // only the rename's own durability is left, and it costs the caller no wait (a start-up
    // writes its defaults before its first window).
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const auto syncFolder = [dir] {
        fsync(dir);
        close(dir);
    };
    if (dir >= 0) {
        try {
            std::thread(syncFolder).detach();
        } catch (const std::system_error&) {
            syncFolder(); // no thread to be had: the rename is made durable here
        }
    }
    return true;
}

// A hive reached through a symbolic link is written where the link points, so the link stays.
std::string Resolve(const std::string& file) {
    char buf[PATH_MAX];
    if (realpath(file.c_str(), buf))
        return buf;
    return file;
}

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// ---- the parsed hives of this process ----------------------------------------------------------

struct FileStamp {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = -1;
    std::int64_t changedNs = -1; // also moves when a tool sets the modification time back
    bool operator==(const FileStamp&) const = default;
};

std::int64_t Nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

FileStamp StampOf(const struct stat& info) {
    return {true,
            info.st_dev,
            info.st_ino,
            info.st_size,
            Nanoseconds(info.st_mtim),
            Nanoseconds(info.st_ctim)};
}

FileStamp StampOf(const std::string& file) {
    struct stat info {};
    return stat(file.c_str(), &info) == 0 ? StampOf(info) : FileStamp{};
}

std::chrono::system_clock::time_point Modified(const struct stat& info) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(Nanoseconds(info.st_mtim))));
}

// Longer than the clock granule of the file systems a hive may live on (2 s on the coarsest).
constexpr auto kRacyWindow = std::chrono::seconds(3);

// One hive file as this process knows it: the parsed hive, the bytes it serializes to, and the
// stamp of the file they were taken from.
struct KeptHive {
    std::shared_ptr<const Hive> hive;
    std::string bytes; // the file's contents; empty for a missing file
    FileStamp stamp;
    // False for a file read within the clock granule of its last change: a second change in the
    // same granule would leave the same stamp, so its stamp proves nothing.
    bool stampProves = false;
    bool denied = false; // there, but this user may not read it
    std::uint64_t checkedInAction = 0;
};

// The process's copies of its hive files, a part of the context. The file is looked at again
// (one stat) at most once per user action, and parsed again only when another program changed it.
struct HiveCopies {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, KeptHive> kept;
    std::uint64_t action = 1;
    std::uint64_t parses = 0;
    std::uint64_t rewrites = 0;
};

HiveCopies& Copies() {
    return CurrentContext().Part<HiveCopies>();
}

} // namespace

void NoticeChanges() {
    HiveCopies& copies = Copies();
    std::lock_guard<std::mutex> lock(copies.mutex);
    ++copies.action;
}

std::uint64_t FileParses() {
    HiveCopies& copies = Copies();
    std::lock_guard<std::mutex> lock(copies.mutex);
    return copies.parses;
}

std::uint64_t FileRewrites() {
    HiveCopies& copies = Copies();
    std::lock_guard<std::mutex> lock(copies.mutex);
    return copies.rewrites;
}

namespace {

// The hive in the file, parsed; the caller holds the copies' mutex.
KeptHive ReadKept(HiveCopies& copies, const std::string& file, const std::string& rootName) {
    KeptHive kept;
    struct stat info {};
    const auto read = std::chrono::system_clock::now();
    const ReadStatus status = ReadWhole(file, kept.bytes, &info);
    if (status == ReadStatus::Ok) {
        ++copies.parses;
        kept.hive = std::make_shared<const Hive>(Hive::Parse(kept.bytes, rootName, file));
        kept.stamp = StampOf(info);
        kept.stampProves = read - Modified(info) > kRacyWindow;
    } else {
        // Missing or not readable: empty until the file appears or its rights change.
        kept.bytes.clear();
        kept.hive = std::make_shared<const Hive>(rootName);
        // A change of its rights moves its change time.
        kept.stamp = status == ReadStatus::Missing ? FileStamp{} : StampOf(file);
        kept.stampProves = true;
        kept.denied = status == ReadStatus::Denied;
    }
    kept.checkedInAction = copies.action;
    return kept;
}

} // namespace

// ---- locations and files -----------------------------------------------------------------------

const char* RootName(Root root) {
    return root == Root::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

std::string FilePath(Root root) {
    if (root == Root::LocalMachine) {
        const std::string file = Env("ORVEK_HKLM");
        return file.empty() ? "/etc/orvek/HKEY_LOCAL_MACHINE.reg" : file;
    }
    const std::string file = Env("ORVEK_HKCU");
    if (!file.empty())
        return file;
    std::string config = Env("XDG_CONFIG_HOME");
    if (config.empty())
        config = HomeFolder() + "/.config";
    return config + "/orvek/HKEY_CURRENT_USER.reg";
}

std::shared_ptr<const Hive> Load(const std::string& file, const std::string& rootName) {
    HiveCopies& copies = Copies();
    std::lock_guard<std::mutex> lock(copies.mutex);
    const auto key = std::make_pair(file, rootName);
    auto it = copies.kept.find(key);
    if (it != copies.kept.end()) {
        KeptHive& kept = it->second;
        if (kept.checkedInAction == copies.action)
            return kept.hive;
        if (kept.stampProves && StampOf(file) == kept.stamp) {
            kept.checkedInAction = copies.action;
            return kept.hive;
        }
    }
    KeptHive fresh = ReadKept(copies, file, rootName);
    auto hive = fresh.hive;
    copies.kept[key] = std::move(fresh);
    return hive;
}

std::shared_ptr<const Hive> Load(Root root) {
    return Load(FilePath(root), RootName(root));
}

WriteResult Update(const std::string& path, const std::string& rootName,
                   const std::function<bool(Hive&)>& change) {
    const std::string file = Resolve(path);
    std::string folder = std::filesystem::path(file).parent_path().string();
    if (folder.empty())
        folder = ".";

    // Open with full access: the user must be able to read and write the hive, or create it, and
    // to put a new file in its folder, since the hive is only ever replaced whole.
    struct stat info {};
    if (stat(file.c_str(), &info) == 0) {
        if (!Writable(file, R_OK | W_OK) || !Writable(folder, W_OK | X_OK))
            return WriteResult::ReadOnly;
    } else {
        if (errno != ENOENT)
            return WriteResult::ReadOnly;
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec || !Writable(folder, W_OK | X_OK))
            return WriteResult::ReadOnly;
    }

    // The lock spans read, change and write, so that no process overwrites another's change. It
    // is taken on the hive's folder, whose inode stays while the hive is replaced, so no lock
    // file is left beside the hive (an administrator's /etc stays as the package made it).
    const FileDescriptor lock(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!lock.Valid())
        return errno == EACCES || errno == EPERM || errno == EROFS ? WriteResult::ReadOnly
                                                                   : WriteResult::Failed;
    while (flock(lock.Get(), LOCK_EX) != 0)
        if (errno != EINTR)
            return WriteResult::Failed;
    RemoveStaleCopies(file, folder);

    // The hive as it stands under the lock: this process's copy while the file is still the one
    // it was taken from (our own last write included), else the file parsed.
    HiveCopies& copies = Copies();
    std::unique_lock<std::mutex> guard(copies.mutex);
    const auto key = std::make_pair(path, rootName);
    auto it = copies.kept.find(key);
    if (it == copies.kept.end() || !it->second.stampProves || StampOf(file) != it->second.stamp) {
        KeptHive fresh = ReadKept(copies, file, rootName);
        it = copies.kept.insert_or_assign(key, std::move(fresh)).first;
    }
    const KeptHive& before = it->second;
    if (before.denied)
        return WriteResult::Failed; // its contents are unknown
    Hive hive = *before.hive;
    if (!change(hive))
        return WriteResult::Failed;
    std::string bytes = hive.Serialize();
    if (before.stamp.present && bytes == before.bytes)
        return WriteResult::Written;
    stat(file.c_str(), &info);
    if (!Replace(file, folder, bytes, before.stamp.present ? &info : nullptr))
        return WriteResult::Failed;
    ++copies.rewrites;
    // What we wrote is what we hold; its stamp is the file's now, so no read follows.
    KeptHive written;
    written.hive = std::make_shared<const Hive>(std::move(hive));
    written.bytes = std::move(bytes);
    written.stamp = StampOf(file);
    written.stampProves = true;
    written.checkedInAction = copies.action;
    it->second = std::move(written);
    return WriteResult::Written;
}

WriteResult Update(Root root, const std::function<bool(Hive&)>& change) {
    return Update(FilePath(root), RootName(root), change);
}

} // namespace orvek::hive
