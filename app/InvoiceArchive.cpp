#include "app/InvoiceArchive.h"

#include "broker/settings/Registry.h"
#include "platform/FileDescriptor.h"
#include "platform/HomeFolder.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orvek::app {

namespace {

constexpr char kSettingsKey[] = "Software\\Orvek\\Kestrane Upload";
constexpr int kDefaultArchiveDays = 90;
// yyyyMMdd-HHmmss
constexpr std::size_t kStampLength = 15;

// The prune runs beside the window (see TForm1::OpenHistory): a copy that is being archived must
// not look abandoned to it.
std::mutex& ArchiveMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string Reason(int err) {
    return std::strerror(err);
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Stamp(std::time_t now) {
    std::tm local{};
    ::localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
    return buf;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copies the file into `temp` in the folder, flushed to the disk, with the original's times.
bool CopyFlushed(const std::string& from, const std::string& temp, int& err) {
    const FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!in.Valid() || ::fstat(in.Get(), &st) != 0) {
        err = errno;
        return false;
    }
    FileDescriptor out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.Valid()) {
        err = errno;
        return false;
    }
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(in.Get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (n > 0 && !WriteAll(out.Get(), buffer.data(), static_cast<std::size_t>(n)))) {
            err = errno;
            return false;
        }
        if (n == 0)
            break;
    }
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.Get(), times);
    if (::fsync(out.Get()) != 0) {
        err = errno;
        return false;
    }
    if (!out.Close()) {
        err = errno;
        return false;
    }
    return true;
}

void SyncFolder(const std::string& folder) {
    const FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid())
        ::fsync(dir.Get());
}

// Renames without replacing a file that is there: false with EEXIST when one is.
bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: look first, then rename.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

// Moves the file into the folder under the first free name of base, base-2, base-3, ...; the
// archived path, or empty with err set. `copied` tells that the original is still to be removed.
std::string MoveInto(const std::string& from, const std::string& folder, const std::string& base,
                     bool& copied, int& err) {
    std::string temp;
    for (int n = 1; n <= 100; ++n) {
        const std::string to = folder + "/" + base + (n > 1 ? "-" + std::to_string(n) : "");
        if (temp.empty()) {
            if (RenameNoReplace(from, to))
                return to;
            if (errno == EEXIST)
                continue;
            if (errno != EXDEV) {
                err = errno;
                return {};
            }
            // Another file system: the copy is complete on the disk before it takes its name,
            // and the original goes only after that.
            temp = folder + "/." + base + ".part-" + std::to_string(::getpid());
            if (!CopyFlushed(from, temp, err)) {
                ::unlink(temp.c_str());
                return {};
            }
        }
        if (RenameNoReplace(temp, to)) {
            SyncFolder(folder);
            copied = true;
            return to;
        }
        if (errno != EEXIST) {
            err = errno;
            ::unlink(temp.c_str());
            return {};
        }
    }
    if (!temp.empty())
        ::unlink(temp.c_str());
    err = EEXIST;
    return {};
}

} // namespace

bool MakeFolders(const std::string& folder, int& err) {
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/')
            continue;
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            err = errno;
            return false;
        }
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        err = ENOTDIR;
        return false;
    }
    return true;
}

std::string DataFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    const std::string base =
        data != nullptr && data[0] == '/' ? std::string(data) : HomeFolder() + "/.local/share";
    return (base == "/" ? std::string() : base) + "/kestrane-upload";
}

std::string ShelfFolder(Shelf shelf) {
    return DataFolder() + (shelf == Shelf::Sent ? "/sent" : "/failed");
}

ArchiveOutcome ArchiveInvoice(const std::string& nativePath, Shelf shelf, std::time_t now) {
    const std::lock_guard<std::mutex> archiving(ArchiveMutex());
    ArchiveOutcome outcome;
    const std::string folder = ShelfFolder(shelf);
    int err = 0;
    bool copied = false;
    if (MakeFolders(folder, err))
        outcome.archivedAs =
            MoveInto(nativePath, folder, BaseName(nativePath) + "." + Stamp(now), copied, err);
    if (outcome.archivedAs.empty()) {
        outcome.notArchived = Reason(err);
        if (::unlink(nativePath.c_str()) != 0 && errno != ENOENT)
            outcome.notDeleted = Reason(errno);
    } else if (copied && ::unlink(nativePath.c_str()) != 0 && errno != ENOENT) {
        // Copied, but the original stays: it would be found and sent again.
        outcome.notDeleted = Reason(errno);
    }
    return outcome;
}

std::time_t ArchivedAt(const std::string& fileName) {
    // name.yyyyMMdd-HHmmss, or name.yyyyMMdd-HHmmss-n
    std::size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return -1;
    std::string stamp = fileName.substr(dot + 1);
    if (const std::size_t dash = stamp.find('-', 9); dash != std::string::npos) {
        const std::string n = stamp.substr(dash + 1);
        if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        stamp.resize(dash);
    }
    if (stamp.size() != kStampLength || stamp[8] != '-' ||
        stamp.substr(0, 8).find_first_not_of("0123456789") != std::string::npos ||
        stamp.substr(9).find_first_not_of("0123456789") != std::string::npos)
        return -1;
    std::tm local{};
    local.tm_year = std::stoi(stamp.substr(0, 4)) - 1900;
    local.tm_mon = std::stoi(stamp.substr(4, 2)) - 1;
    local.tm_mday = std::stoi(stamp.substr(6, 2));
    local.tm_hour = std::stoi(stamp.substr(9, 2));
    local.tm_min = std::stoi(stamp.substr(11, 2));
    local.tm_sec = std::stoi(stamp.substr(13, 2));
    local.tm_isdst = -1;
    return std::mktime(&local);
}

namespace {

// The names in a folder (none when it cannot be read), without "." and "..".
std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

// The program that makes a copy named ".<name>.part-<pid>" is gone.
bool Abandoned(const std::string& name) {
    const std::size_t mark = name.rfind(".part-");
    if (name[0] != '.' || mark == std::string::npos)
        return false;
    const std::string pid = name.substr(mark + 6);
    if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return ::kill(static_cast<pid_t>(std::stol(pid)), 0) != 0 && errno == ESRCH;
}

} // namespace

int RemoveAbandonedCopies() {
    int removed = 0;
    for (const Shelf shelf : {Shelf::Sent, Shelf::Failed}) {
        const std::string folder = ShelfFolder(shelf);
        // The original is removed only after its copy took its name: a copy whose program is
        // gone is a leftover, and the original is still where it was.
        for (const std::string& name : NamesIn(folder))
            if (Abandoned(name) && ::unlink((folder + "/" + name).c_str()) == 0)
                ++removed;
    }
    return removed;
}

int PruneArchive(int days, std::time_t now,
                 const std::function<bool(const std::string&)>& mayForget) {
    const std::lock_guard<std::mutex> archiving(ArchiveMutex());
    int removed = RemoveAbandonedCopies();
    if (days <= 0)
        return removed;
    const std::time_t before = now - static_cast<std::time_t>(days) * 24 * 60 * 60;
    for (const Shelf shelf : {Shelf::Sent, Shelf::Failed}) {
        const std::string folder = ShelfFolder(shelf);
        for (const std::string& name : NamesIn(folder)) {
            // Only what the archive put there: a name that carries its time.
            const std::time_t at = name[0] == '.' ? -1 : ArchivedAt(name);
            if (at < 0 || at >= before)
                continue;
            const std::string path = folder + "/" + name;
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            if (shelf == Shelf::Sent && !mayForget(path))
                continue;
            if (::unlink(path.c_str()) == 0)
                ++removed;
        }
    }
    return removed;
}

int ArchiveDays() {
    std::string text;
    try {
        text = RegistryReadDefault(HKEY_CURRENT_USER, kSettingsKey, "ArchiveDays",
                                   std::to_string(kDefaultArchiveDays));
    } catch (const std::exception&) {
        return 0; // settings that cannot be read remove nothing
    }
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoi(text);
}

} // namespace orvek::app
