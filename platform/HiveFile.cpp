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
// either the old file or the new one, whole. 0, or the error of the step that failed.
int Replace(const std::string& file, const std::string& folder, const std::string& bytes,
            const struct stat* old) {
    std::string tmp = folder + "/" + TemporaryPrefix(file) + "XXXXXX";
    FileDescriptor copy(mkostemp(tmp.data(), O_CLOEXEC));
    if (!copy.Valid())
        return errno;
    const int fd = copy.Get();
    // The copy gets the hive's owner, group and mode before it holds any of its contents, so that
    // a copy left behind by a killed writer shows no more than the hive does.
    if (old) {
        // Keep the hive's group (and, for root, its owner), so that whoever shared it still can.
        if (fchown(fd, geteuid() == 0 ? old->st_uid : static_cast<uid_t>(-1), old->st_gid) != 0) {
            // Not a member of that group: the file becomes ours, as any edit would make it.
        }
    }
    int err = 0;
    const auto step = [&err](bool ok) {
        if (!ok && err == 0)
            err = errno != 0 ? errno : EIO;
        return ok && err == 0;
    };
    errno = 0;
    step(fchmod(fd, old ? (old->st_mode & 07777) : 0644) == 0) && step(WriteAll(fd, bytes)) &&
        step(fsync(fd) == 0);
    step(copy.Close());
    if (err == 0)
        step(rename(tmp.c_str(), file.c_str()) == 0);
    if (err != 0) {
        unlink(tmp.c_str());
        return err;
    }
    // The copy's bytes are on the disk before the rename, so a crash leaves either file whole;
    // the folder's flush makes the rename itself durable. A start's writes do this on their
    // writer thread (BackgroundWrites), so no window waits for it.
    const FileDescriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid())
        fsync(dir.Get());
    return 0;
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
    bool denied = false;          // there, but this user may not read it
    bool writing = false;         // a write of it is on its way (see BackgroundWrites)
    std::uint64_t generation = 0; // which of our writes it holds
    std::uint64_t checkedInAction = 0;
};

struct HiveCopies;

// One replacement of a hive file, prepared under its folder's lock and written by that folder's
// writer thread.
struct PendingWrite {
    std::pair<std::string, std::string> key;
    std::uint64_t generation;
    std::string file, shown, bytes;
    bool existed;
    struct stat info;
};

// The writes of one folder on their way: one thread holds the folder's lock and writes them in
// turn; it lets the lock go and ends when none is left.
struct FolderWrites {
    FileDescriptor lock;
    std::vector<PendingWrite> queue;
    std::thread thread;
    bool running = false;
};

// The process's copies of its hive files, a part of the context. The file is looked at again
// (one stat) at most once per user action, and parsed again only when another program changed it.
struct HiveCopies {
    ~HiveCopies() { FinishAll(); }
    void FinishAll() {
        std::vector<std::string> names;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (const auto& [folder, writes] : folders)
                names.push_back(folder);
        }
        for (const std::string& folder : names)
            Finish(folder);
    }
    // Waits until the folder's writes on their way are done; called without the mutex.
    void Finish(const std::string& folder) {
        std::thread writer;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const auto it = folders.find(folder);
            if (it == folders.end())
                return;
            writer = std::move(it->second.thread);
        }
        if (writer.joinable())
            writer.join();
    }
    void Write(const std::string& folder);

    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, KeptHive> kept;
    std::uint64_t action = 1;
    std::uint64_t parses = 0;
    std::uint64_t rewrites = 0;
    std::uint64_t generations = 0;
    std::map<std::string, FolderWrites> folders;
    std::vector<std::string> failures; // what the background writes that failed said
};

// The folder's writer thread: the queued writes in turn, then the lock goes. The mutex is held
// only to take the queue and to record each result: the caller's thread is never kept waiting.
void HiveCopies::Write(const std::string& folder) {
    FileDescriptor lock;
    for (;;) {
        std::vector<PendingWrite> batch;
        {
            std::lock_guard<std::mutex> guard(mutex);
            FolderWrites& writes = folders[folder];
            if (writes.queue.empty()) {
                writes.running = false;
                lock = std::move(writes.lock);
                break;
            }
            batch.swap(writes.queue);
        }
        for (PendingWrite& w : batch) {
            RemoveStaleCopies(w.file, folder);
            const int err = Replace(w.file, folder, w.bytes, w.existed ? &w.info : nullptr);
            const FileStamp stamp = err == 0 ? StampOf(w.file) : FileStamp{};
            std::string failure = err == 0 ? std::string()
                                           : "Registry file '" + w.shown +
                                                 "' could not be written: " + std::strerror(err);
            std::lock_guard<std::mutex> guard(mutex);
            const auto it = kept.find(w.key);
            const bool latest = it != kept.end() && it->second.generation == w.generation;
            if (err != 0) {
                if (latest)
                    kept.erase(it); // read from the file again: it holds what it held
                failures.push_back(std::move(failure));
            } else if (latest) {
                it->second.stamp = stamp;
                it->second.writing = false;
            }
        }
    }
    lock.Close(); // the next writer, ours or another program's, may go on
}

// Set on a thread while a BackgroundWrites lives there.
thread_local int t_background = 0;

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

BackgroundWrites::BackgroundWrites() {
    ++t_background;
}

BackgroundWrites::~BackgroundWrites() {
    --t_background;
}

void FinishWrites() {
    Copies().FinishAll();
}

std::vector<std::string> TakeWriteFailures() {
    HiveCopies& copies = Copies();
    std::lock_guard<std::mutex> lock(copies.mutex);
    std::vector<std::string> failures;
    failures.swap(copies.failures);
    return failures;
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
        if (kept.checkedInAction == copies.action || kept.writing)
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

    HiveCopies& copies = Copies();
    const bool beside = t_background > 0;
    std::unique_lock<std::mutex> guard(copies.mutex);
    // While our writer holds the folder's lock, a write beside the caller joins its queue.
    const bool ours = beside && copies.folders[folder].running;
    FileDescriptor lock;
    if (!ours) {
        guard.unlock();
        // A write of ours still on its way decides what the file is; it lets the lock go after.
        copies.Finish(folder);

        // The lock spans read, change and write, so that no process overwrites another's change.
        // It is taken on the hive's folder, whose inode stays while the hive is replaced, so no
        // lock file is left beside the hive (an administrator's /etc stays as the package made
        // it).
        lock = FileDescriptor(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!lock.Valid())
            return errno == EACCES || errno == EPERM || errno == EROFS ? WriteResult::ReadOnly
                                                                       : WriteResult::Failed;
        while (flock(lock.Get(), LOCK_EX) != 0)
            if (errno != EINTR)
                return WriteResult::Failed;
        if (!beside)
            RemoveStaleCopies(file, folder); // else the writer does, still under the lock
        guard.lock();
    }

    // The hive as it stands under the lock: this process's copy while the file is still the one
    // it was taken from (our own last write included, also one still on its way), else the file
    // parsed.
    const auto key = std::make_pair(path, rootName);
    auto it = copies.kept.find(key);
    if (it == copies.kept.end() ||
        (!it->second.writing && (!it->second.stampProves || StampOf(file) != it->second.stamp))) {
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
    const bool existed = before.stamp.present || before.writing;
    if (existed && bytes == before.bytes)
        return WriteResult::Written;
    const bool onDisk = stat(file.c_str(), &info) == 0;
    // What we write is what we hold from here on: no read of it follows.
    KeptHive written;
    written.hive = std::make_shared<const Hive>(std::move(hive));
    written.bytes = std::move(bytes);
    written.stampProves = true;
    written.checkedInAction = copies.action;
    written.generation = ++copies.generations;
    ++copies.rewrites;
    if (beside) {
        // The file is written by the folder's writer, still under the lock; readers are served
        // the new hive meanwhile.
        written.writing = true;
        FolderWrites& writes = copies.folders[folder];
        writes.queue.push_back({key, written.generation, file, path, written.bytes, onDisk, info});
        it->second = std::move(written);
        if (ours)
            return WriteResult::Written;
        writes.lock = std::move(lock);
        writes.running = true;
        try {
            writes.thread = std::thread([&copies, folder] { copies.Write(folder); });
            return WriteResult::Written;
        } catch (const std::system_error&) {
            // No thread to be had: written here.
        }
        const std::size_t failed = copies.failures.size();
        guard.unlock();
        copies.Write(folder);
        guard.lock();
        if (copies.failures.size() == failed)
            return WriteResult::Written;
        copies.failures.pop_back(); // said as the result instead
        return WriteResult::Failed;
    }
    if (Replace(file, folder, written.bytes, onDisk ? &info : nullptr) != 0) {
        --copies.rewrites;
        return WriteResult::Failed;
    }
    written.stamp = StampOf(file);
    it->second = std::move(written);
    return WriteResult::Written;
}

WriteResult Update(Root root, const std::function<bool(Hive&)>& change) {
    return Update(FilePath(root), RootName(root), change);
}

} // namespace orvek::hive
