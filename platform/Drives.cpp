#include "platform/Drives.h"

#include "platform/Errors.h"
#include "platform/HomeFolder.h"
#include "platform/Text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace orvek::drives {

namespace {

std::string Trimmed(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

bool MaskMatch(const char* n, const char* m) {
    // Iterative '*' matching with one backtrack point; linear in practice.
    const char* starM = nullptr;
    const char* starN = nullptr;
    while (*n) {
        if (*m == '*') {
            starM = m++;
            starN = n;
        } else if (*m == '?' || (*m && UpperChar(*m) == UpperChar(*n))) {
            ++m;
            ++n;
        } else if (starM) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (*m == '*')
        ++m;
    return *m == '\0';
}

} // namespace

std::vector<Drive> Drives() {
    std::vector<Drive> out;
    const char* env = std::getenv("ORVEK_DRIVES");
    if (env && *env) {
        std::string list(env);
        std::size_t start = 0;
        while (start <= list.size()) {
            std::size_t end = list.find(';', start);
            if (end == std::string::npos)
                end = list.size();
            const std::string item = list.substr(start, end - start);
            const std::size_t eq = item.find('=');
            if (eq == 1 && item.size() > 2) {
                const char letter = UpperChar(item[0]);
                if (letter >= 'A' && letter <= 'Z' && item[2] == '/') {
                    out.erase(std::remove_if(out.begin(), out.end(),
                                             [&](const Drive& d) { return d.letter == letter; }),
                              out.end());
                    out.push_back({letter, Trimmed(item.substr(2))});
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
    if (windowsPath.size() < 2 || windowsPath[1] != ':')
        throw EFileError("Not a drive path: " + windowsPath);
    const char letter = UpperChar(windowsPath[0]);
    for (const Drive& d : Drives()) {
        if (d.letter != letter)
            continue;
        std::string rest = Cp1252ToUtf8(windowsPath.substr(2));
        std::replace(rest.begin(), rest.end(), '\\', '/');
        while (!rest.empty() && rest.front() == '/')
            rest.erase(rest.begin());
        if (rest.empty())
            return d.folder;
        return d.folder == "/" ? "/" + rest : d.folder + "/" + rest;
    }
    throw EFileError(std::string("Drive ") + letter + ": is not available");
}

std::optional<std::string> ToWindows(const std::string& nativePath) {
    const std::string path = Trimmed(nativePath);
    // The longest matching folder wins, so that C=/home/ann is preferred to Z=/.
    const std::vector<Drive> drives = Drives();
    const Drive* best = nullptr;
    for (const Drive& d : drives) {
        const bool below = d.folder == "/" ? !path.empty() && path.front() == '/'
                                           : path == d.folder || path.rfind(d.folder + "/", 0) == 0;
        if (below && (!best || d.folder.size() > best->folder.size()))
            best = &d;
    }
    if (!best)
        return std::nullopt;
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
    if (nativeName.find('\\') != std::string::npos)
        return std::nullopt;
    std::string windows = Utf8ToCp1252(nativeName);
    if (Cp1252ToUtf8(windows) != nativeName)
        return std::nullopt;
    return windows;
}

std::string Shown(const std::string& nativePath) {
    if (auto windows = ToWindows(nativePath))
        return *windows;
    return Utf8ToCp1252(nativePath);
}

bool MatchesMask(const std::string& name, const std::string& mask) {
    return MaskMatch(name.c_str(), mask.c_str());
}

std::vector<std::string> FindFiles(const std::string& windowsFolder, const std::string& mask) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(ToNative(windowsFolder), ec);
    if (ec)
        return names;
    for (const fs::directory_entry& entry : it) {
        std::error_code statError;
        if (!entry.is_regular_file(statError))
            continue;
        const std::optional<std::string> name = WindowsName(entry.path().filename().string());
        if (name && MatchesMask(*name, mask))
            names.push_back(*name);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const int c = CompareText(a, b);
        return c != 0 ? c < 0 : a < b;
    });
    return names;
}

std::optional<std::string> FindFirst(const std::string& windowsPattern) {
    const std::size_t slash = windowsPattern.find_last_of('\\');
    const std::string folder = slash == std::string::npos ? windowsPattern.substr(0, 2)
                                                          : windowsPattern.substr(0, slash + 1);
    const std::string mask =
        slash == std::string::npos ? windowsPattern.substr(2) : windowsPattern.substr(slash + 1);
    const auto names = FindFiles(folder, mask);
    if (names.empty())
        return std::nullopt;
    return names.front();
}

std::string JoinPath(const std::string& windowsFolder, const std::string& name) {
    if (!windowsFolder.empty() && windowsFolder.back() == '\\')
        return windowsFolder + name;
    return windowsFolder + "\\" + name;
}

std::string FileInFolder(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return {};
    if (folder.front() == '/') {
        std::string native = Cp1252ToUtf8(folder);
        while (native.size() > 1 && native.back() == '/')
            native.pop_back();
        return (native == "/" ? "" : native) + "/" + name;
    }
    const bool drivePath = folder.size() >= 3 &&
                           std::isalpha(static_cast<unsigned char>(folder[0])) &&
                           folder[1] == ':' && folder[2] == '\\';
    if (!drivePath)
        return {};
    try {
        return ToNative(JoinPath(folder, name));
    } catch (const EFileError&) {
        return {};
    }
}

} // namespace orvek::drives
