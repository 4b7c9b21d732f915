// Hive files on disk: reading them, the checks and the lock before a write, and replacing them
// atomically.
#include "platform/HiveDisk.h"

#include "platform/Errors.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace orvek::hive {

namespace {

[[noreturn]] void ReadFailure(const std::string& file, int err) {
    throw ERegistryError("Registry file '" + file + "' cannot be read: " + std::strerror(err));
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

// A hive reached through a symbolic link is written where the link points, so the link stays.
std::string Resolve(const std::string& file) {
    char buf[PATH_MAX];
    if (realpath(file.c_str(), buf))
        return buf;
    return file;
}

std::int64_t Nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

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
    // Room for the whole file and a byte more: a read that stops short at the size the file had
    // is its end, without one more read to say so.
    const std::size_t expected =
        info && S_ISREG(info->st_mode) ? static_cast<std::size_t>(info->st_size) : std::size_t{0};
    bytes.assign(expected != 0 ? expected + 1 : 16384, '\0');
    std::size_t have = 0;
    for (;;) {
        if (have == bytes.size())
            bytes.resize(bytes.size() * 2);
        const std::size_t room = bytes.size() - have;
        const ssize_t got = read(fd, bytes.data() + have, room);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ReadFailure(file, errno);
        }
        have += static_cast<std::size_t>(got);
        if (got == 0 || (static_cast<std::size_t>(got) < room && expected != 0 && have == expected))
            break;
    }
    bytes.resize(have);
    return ReadStatus::Ok;
}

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

WriteResult OpenForWriting(const std::string& path, Target& target) {
    target.file = Resolve(path);
    target.folder = std::filesystem::path(target.file).parent_path().string();
    if (target.folder.empty())
        target.folder = ".";
    struct stat info {};
    if (stat(target.file.c_str(), &info) == 0) {
        if (!Writable(target.file, R_OK | W_OK) || !Writable(target.folder, W_OK | X_OK))
            return WriteResult::ReadOnly;
        return WriteResult::Written;
    }
    if (errno != ENOENT)
        return WriteResult::ReadOnly;
    std::error_code ec;
    std::filesystem::create_directories(target.folder, ec);
    if (ec || !Writable(target.folder, W_OK | X_OK))
        return WriteResult::ReadOnly;
    return WriteResult::Written;
}

WriteResult LockFolder(const std::string& folder, FileDescriptor& lock) {
    lock = FileDescriptor(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!lock.Valid())
        return errno == EACCES || errno == EPERM || errno == EROFS ? WriteResult::ReadOnly
                                                                   : WriteResult::Failed;
    while (flock(lock.Get(), LOCK_EX) != 0)
        if (errno != EINTR)
            return WriteResult::Failed;
    return WriteResult::Written;
}

} // namespace orvek::hive
