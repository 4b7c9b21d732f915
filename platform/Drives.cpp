/*
 * Maps drive-letter paths to native folders and back, and searches folders by mask. The mapping is
 * read from ORVEK_DRIVES at each use, with defaults when that is unset or empty, so nothing here
 * has to be initialised first. NativeOf carries the way in, for ToNative and FindFiles; ToWindows
 * carries the way out. Paths on the drive side are Windows-1252 text and native ones are UTF-8, so
 * names change encoding as they cross, and a name that does not survive the round trip has no
 * drive form.
 */
#include "platform/Drives.h"

#include "platform/Context.h"
#include "platform/Errors.h"
#include "platform/HomeFolder.h"
#include "platform/Text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace orvek::drives {

namespace {

// Closing slashes go so that a folder can be compared and joined with one "/"; the root itself
// stays "/".
std::string Trimmed(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// Matches the whole name, ignoring case as UpperChar does. With the mask "*.DAT" and the name
// "a.b.dat", the star first takes "a", fails at "b" against "D", and then grows until ".dat"
// matches.
bool MaskMatch(const char* n, const char* m) {
    // Iterative '*' matching with one backtrack point; linear in practice.
    const char* starM = nullptr;
    const char* starN = nullptr;
    while (*n) {
        if (*m == '*') {
            // The star starts out matching nothing; its place and the current name position are
            // kept for a retry.
            starM = m++;
            starN = n;
        } else if (*m == '?' || (*m && UpperChar(*m) == UpperChar(*n))) {
            ++m;
            ++n;
        } else if (starM) {
            // On a mismatch the latest star takes one more character and matching resumes just
            // after it. Earlier stars need no retry, since the latest one can absorb whatever they
            // would have.
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // The name is used up, so only stars, which may match nothing, can remain in the mask.
    while (*m == '*')
        ++m;
    return *m == '\0';
}

// The entries of $ORVEK_DRIVES already warned about, with the list they stood in: each is named
// once, not at every look at the drives, and again only when the list changes.
struct DriveWarnings {
    std::mutex mutex;
    std::set<std::pair<std::string, std::string>> named;
};

void WarnLeftOut(const std::string& list, const std::string& item, const std::string& why) {
    DriveWarnings& warnings = CurrentContext().Part<DriveWarnings>();
    {
        // The lock covers only the set, not the write to stderr. Inserting and testing in one step
        // lets just one of several threads print a given warning.
        const std::lock_guard lock(warnings.mutex);
        if (!warnings.named.emplace(list, item).second)
            return;
    }
    const std::string line =
        "warning: ORVEK_DRIVES: the entry \"" + item + "\" is left out: " + why + ".\n";
    std::fputs(line.c_str(), stderr);
}

// One "C=/home/ann" entry; nullopt (after a warning) when it is not of that form.
std::optional<Drive> ParseEntry(const std::string& list, const std::string& item) {
    const std::size_t eq = item.find('=');
    if (eq == std::string::npos) {
        WarnLeftOut(list, item, "it has no \"=\"");
        return std::nullopt;
    }
    const std::string letter = item.substr(0, eq);
    // Anything but a single character becomes a zero byte, which the range test below refuses
    // together with digits and signs.
    const char upper = letter.size() == 1 ? UpperChar(letter[0]) : '\0';
    if (upper < 'A' || upper > 'Z') {
        WarnLeftOut(list, item, "\"" + letter + "\" is not a drive letter from A to Z");
        return std::nullopt;
    }
    const std::string folder = item.substr(eq + 1);
    if (folder.empty()) {
        WarnLeftOut(list, item, "its folder is empty");
        return std::nullopt;
    }
    if (folder.front() != '/') {
        WarnLeftOut(list, item, "its folder \"" + folder + "\" is not an absolute path");
        return std::nullopt;
    }
    return Drive{upper, Trimmed(folder)};
}

// The folder of a drive path ("C:\\a\\b.DAT"), or nullopt when its drive is not mapped. Raises
// EFileError for a text that is not a drive path.
std::optional<std::string> NativeOf(const std::string& windowsPath) {
    if (windowsPath.size() < 2 || windowsPath[1] != ':')
        throw EFileError("Not a drive path: " + windowsPath);
    const char letter = UpperChar(windowsPath[0]);
    for (const Drive& d : Drives()) {
        if (d.letter != letter)
            continue;
        // With C=/home/ann, "C:\a\b.DAT" gives "\a\b.DAT" here, then "a/b.DAT" once the slashes
        // are turned and the leading one dropped, and finally "/home/ann/a/b.DAT".
        std::string rest = Cp1252ToUtf8(windowsPath.substr(2));
        std::replace(rest.begin(), rest.end(), '\\', '/');
        while (!rest.empty() && rest.front() == '/')
            rest.erase(rest.begin());
        // "C:" and "C:\" both mean the mapped folder itself, without a closing slash.
        if (rest.empty())
            return d.folder;
        return d.folder == "/" ? "/" + rest : d.folder + "/" + rest;
    }
    return std::nullopt;
}

} // namespace

// The result is sorted by letter and holds each letter at most once. A list that is set but has no
// usable entry gives no drives at all; the defaults do not step in.
std::vector<Drive> Drives() {
    std::vector<Drive> out;
    const char* env = std::getenv("ORVEK_DRIVES");
    if (env && *env) {
        std::string list(env);
        std::size_t start = 0;
        // For "C=/a;D=/b", nine characters long, the items end at 4 and 9; start then becomes 10
        // and the loop stops. A start equal to the size yields one last empty item, which is
        // skipped.
        while (start <= list.size()) {
            std::size_t end = list.find(';', start);
            if (end == std::string::npos)
                end = list.size();
            const std::string item = list.substr(start, end - start);
            // An empty entry ("C=/a;;D=/b", a closing ";") says nothing and is passed over.
            if (!item.empty()) {
                if (const std::optional<Drive> drive = ParseEntry(list, item)) {
                    // A later entry for the same letter replaces the earlier one.
                    std::erase_if(out, [&](const Drive& d) { return d.letter == drive->letter; });
                    out.push_back(*drive);
                }
            }
            start = end + 1;
        }
    } else {
        out.push_back({'C', HomeFolder()});
        out.push_back({'Z', "/"});
    }
    std::sort(out.begin(), out.end(),
              [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
    return out;
}

std::string ToNative(const std::string& windowsPath) {
    if (std::optional<std::string> native = NativeOf(windowsPath))
        return *std::move(native);
    // Reading the first character is fine here, because NativeOf has already raised an error for a
    // text shorter than two.
    throw EFileError(std::string("Drive ") + UpperChar(windowsPath[0]) + ": is not available");
}

std::optional<std::string> ToWindows(const std::string& nativePath) {
    const std::string path = Trimmed(nativePath);
    // The longest matching folder wins, so that C=/home/ann is preferred to Z=/.
    const std::vector<Drive> drives = Drives();
    const Drive* best = nullptr;
    for (const Drive& d : drives) {
        // The added "/" makes the match stop at a folder boundary: "/home/anna" is not below
        // "/home/ann".
        const bool below = d.folder == "/" ? !path.empty() && path.front() == '/'
                                           : path == d.folder || path.rfind(d.folder + "/", 0) == 0;
        // When two drives map the same folder the comparison is not greater, so the lower letter,
        // which comes first, is kept.
        if (below && (!best || d.folder.size() > best->folder.size()))
            best = &d;
    }
    if (!best)
        return std::nullopt;
    // With C=/home/ann, "/home/ann/a/b.DAT" leaves "/a/b.DAT", then "a/b.DAT", and comes out as
    // "C:\a\b.DAT". The folder itself leaves nothing and becomes "C:\".
    std::string rest = best->folder == "/" ? path.substr(1) : path.substr(best->folder.size());
    while (!rest.empty() && rest.front() == '/')
        rest.erase(rest.begin());
    const std::optional<std::string> windows = WindowsName(rest);
    if (!windows)
        return std::nullopt;
    std::string out = *windows;
    std::replace(out.begin(), out.end(), '/', '\\');
    return std::string(1, best->letter) + ":\\" + out;
}

std::optional<std::string> WindowsName(const std::string& nativeName) {
    // A backslash is legal in a native name but would read as a folder separator in a drive path,
    // so such a name has no Windows form.
    if (nativeName.find('\\') != std::string::npos)
        return std::nullopt;
    std::string windows = Utf8ToCp1252(nativeName);
    // Converting back must give the same bytes; otherwise the Windows name would lead to a
    // different file or to none.
    if (Cp1252ToUtf8(windows) != nativeName)
        return std::nullopt;
    return windows;
}

// Always gives a text, for display: the fallback is the native path converted without the
// round-trip check, so it may not lead back to the file.
std::string Shown(const std::string& nativePath) {
    if (auto windows = ToWindows(nativePath))
        return *windows;
    return Utf8ToCp1252(nativePath);
}

bool MatchesMask(const std::string& name, const std::string& mask) {
    return MaskMatch(name.c_str(), mask.c_str());
}

// Returns bare names in Windows-1252, not paths, and does not descend into subfolders. A folder
// that cannot be opened gives an empty list, but a text that is no drive path still raises
// EFileError.
std::vector<std::string> FindFiles(const std::string& windowsFolder, const std::string& mask) {
    std::vector<std::string> names;
    // A drive that is not mapped holds no files, as a folder that does not exist.
    const std::optional<std::string> native = NativeOf(windowsFolder);
    if (!native)
        return names;
    // Read straight from the folder: the start looks here before its first window, and the
    // file system's entry type spares a stat for all but links.
    DIR* dir = opendir(native->c_str());
    if (dir == nullptr)
        return names;
    while (const dirent* entry = readdir(dir)) {
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            // Flags of 0 make fstatat follow links, so a link to a regular file counts as one,
            // while a dangling link fails and is left out.
            regular = fstatat(dirfd(dir), entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode);
        }
        if (!regular)
            continue;
        const std::optional<std::string> name = WindowsName(entry->d_name);
        if (name && MatchesMask(*name, mask))
            names.push_back(*name);
    }
    closedir(dir);
    // Names that CompareText holds equal are ordered by their bytes, so the result does not depend
    // on the order in which the folder lists them.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const int c = CompareText(a, b);
        return c != 0 ? c < 0 : a < b;
    });
    return names;
}

std::optional<std::string> FindFirst(const std::string& windowsPattern) {
    const std::size_t slash = windowsPattern.find_last_of('\\');
    // "C:\a\*.DAT" splits into "C:\a\" and "*.DAT". Without a backslash the first two characters
    // are the drive, so "C:*.DAT" searches the mapped folder itself.
    const std::string folder = slash == std::string::npos ? windowsPattern.substr(0, 2)
                                                          : windowsPattern.substr(0, slash + 1);
    const std::string mask =
        slash == std::string::npos ? windowsPattern.substr(2) : windowsPattern.substr(slash + 1);
    const auto names = FindFiles(folder, mask);
    if (names.empty())
        return std::nullopt;
    // First in FindFiles' sorted order, not in the folder's own.
    return names.front();
}

std::string JoinPath(const std::string& windowsFolder, const std::string& name) {
    if (!windowsFolder.empty() && windowsFolder.back() == '\\')
        return windowsFolder + name;
    return windowsFolder + "\\" + name;
}

// Accepts either a native absolute folder or a drive path and returns a native path. An empty text
// is the answer for everything else, so callers must test for it.
std::string FileInFolder(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return {};
    if (folder.front() == '/') {
        std::string native = Cp1252ToUtf8(folder);
        while (native.size() > 1 && native.back() == '/')
            native.pop_back();
        // For the root the folder part is dropped, giving "/name" and not "//name".
        return (native == "/" ? "" : native) + "/" + name;
    }
    // Stricter than NativeOf, which also takes "C:a": here the backslash after the colon is
    // required.
    const bool drivePath = folder.size() >= 3 &&
                           std::isalpha(static_cast<unsigned char>(folder[0])) &&
                           folder[1] == ':' && folder[2] == '\\';
    if (!drivePath)
        return {};
    // An unmapped drive raises EFileError in ToNative; it is turned into the same empty answer as
    // an unusable folder.
    try {
        return ToNative(JoinPath(folder, name));
    } catch (const EFileError&) {
        return {};
    }
}

} // namespace orvek::drives
