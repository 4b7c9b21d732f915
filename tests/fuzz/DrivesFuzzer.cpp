// The drive map of $ORVEK_DRIVES and the Windows <-> native path mapping. The input is lines: the
// first is the value of ORVEK_DRIVES, each further one is taken as a Windows path, as a native
// path and, cut at its first "|", as a file name and a mask.
//
// Properties: the drives are those a plain reading of the list gives (later letters replace
// earlier ones, bad items are skipped); a Windows path maps to its drive's folder or raises
// EFileError; a native path below a drive maps to a Windows path that maps back to the same
// folders and names (a native name holding "\" cannot: it reads as a folder); masks agree with
// a reference matcher.

#include "platform/Drives.h"
#include "platform/Errors.h"
#include "platform/HomeFolder.h"
#include "platform/Text.h"
#include "tests/fuzz/FuzzCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace drives = orvek::drives;
constexpr orvek::fuzz::Checker Check{"drives"};

std::string WithoutTrailingSlashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::vector<std::string> Cut(const std::string& text, char at) {
    std::vector<std::string> parts(1);
    for (const char c : text) {
        if (c == at)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

std::vector<drives::Drive> ReferenceDrives(const std::string& list) {
    if (list.empty())
        return {{'C', orvek::HomeFolder()}, {'Z', "/"}};
    std::vector<drives::Drive> out;
    for (const std::string& item : Cut(list, ';')) {
        if (item.size() < 3 || item[1] != '=' || item[2] != '/')
            continue;
        const char letter = orvek::UpperChar(item[0]);
        if (letter < 'A' || letter > 'Z')
            continue;
        std::erase_if(out, [&](const drives::Drive& d) { return d.letter == letter; });
        out.push_back({letter, WithoutTrailingSlashes(item.substr(2))});
    }
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.letter < b.letter; });
    return out;
}

// The names of a path, without the empty ones that doubled or trailing slashes make.
std::vector<std::string> Names(const std::string& path, char separator) {
    std::vector<std::string> names = Cut(path, separator);
    std::erase_if(names, [](const std::string& n) { return n.empty(); });
    return names;
}

// Below a folder as text: the folder itself or a path that goes on from it with "/".
bool Below(const std::string& path, const std::string& folder) {
    const std::string p = WithoutTrailingSlashes(path);
    if (folder == "/")
        return !p.empty() && p.front() == '/';
    return p == folder || p.rfind(folder + "/", 0) == 0;
}

bool ReferenceMatch(const std::string& name, const std::string& mask) {
    // match[j]: the mask's first j characters match the name read so far.
    std::vector<bool> match(mask.size() + 1, false);
    match[0] = true;
    for (std::size_t j = 0; j < mask.size() && mask[j] == '*'; ++j)
        match[j + 1] = true;
    for (const char c : name) {
        std::vector<bool> next(mask.size() + 1, false);
        for (std::size_t j = 0; j < mask.size(); ++j) {
            if (mask[j] == '*')
                next[j + 1] = next[j] || match[j] || match[j + 1];
            else if (match[j] &&
                     (mask[j] == '?' || orvek::UpperChar(mask[j]) == orvek::UpperChar(c)))
                next[j + 1] = true;
        }
        match = std::move(next);
    }
    return match[mask.size()];
}

void WindowsPath(const std::string& path, const std::vector<drives::Drive>& map) {
    const bool drivePath = path.size() >= 2 && path[1] == ':';
    const char letter = path.empty() ? '\0' : orvek::UpperChar(path[0]);
    const auto drive = std::find_if(map.begin(), map.end(),
                                    [&](const drives::Drive& d) { return d.letter == letter; });
    std::string native;
    try {
        native = drives::ToNative(path);
    } catch (const orvek::EFileError&) {
        Check(!drivePath || drive == map.end(), "a mapped drive path was refused:", path);
        return;
    }
    Check(drivePath && drive != map.end(), "a path on no drive was mapped:", path);
    Check(native.rfind(drive->folder, 0) == 0, "not below its drive's folder:", native);
    std::vector<std::string> expected = Names(drive->folder, '/');
    // Windows takes "/" as a separator too.
    std::string rest = path.substr(2);
    std::replace(rest.begin(), rest.end(), '/', '\\');
    // The names are the code page's; the native ones the file system's bytes (UTF-8).
    for (const std::string& name : Names(rest, '\\'))
        expected.push_back(orvek::Cp1252ToUtf8(name));
    Check(Names(native, '/') == expected, "the names of the path changed:", path + " -> " + native);

    // And back: another drive may lie closer, but the way there is the same.
    const std::optional<std::string> windows = drives::ToWindows(native);
    Check(windows.has_value(), "a mapped path has no Windows form:", native);
    Check(Names(drives::ToNative(*windows), '/') == Names(native, '/'),
          "the Windows form maps elsewhere:", native + " -> " + *windows);
}

void NativePath(const std::string& path, const std::vector<drives::Drive>& map) {
    const bool below = std::any_of(map.begin(), map.end(),
                                   [&](const drives::Drive& d) { return Below(path, d.folder); });
    const std::optional<std::string> windows = drives::ToWindows(path);
    Check(below || !windows, "a path below no drive has a Windows form:", path);
    if (!windows) {
        // Below a drive, only a name that the code page cannot hold or that holds a backslash
        // goes without a Windows form.
        Check(!below || !drives::WindowsName(path),
              "no Windows form for a path below a drive:", path);
        return;
    }
    Check(windows->size() >= 3 && (*windows)[1] == ':' && (*windows)[2] == '\\',
          "not a drive path:", *windows);
    const std::string back = drives::ToNative(*windows);
    if (path.find('\\') == std::string::npos)
        Check(Names(back, '/') == Names(path, '/'),
              "the way back differs:", path + " -> " + *windows + " -> " + back);
    // Doubled slashes may make the way back's Windows form another drive's, never another place.
    const std::optional<std::string> again = drives::ToWindows(back);
    Check(again && Names(drives::ToNative(*again), '/') == Names(back, '/'),
          "the Windows form of the way back leads elsewhere:", path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::replace(text.begin(), text.end(), '\0', ' '); // an environment value ends at a zero byte
    std::vector<std::string> lines = Cut(text, '\n');
    ::setenv("ORVEK_DRIVES", lines[0].c_str(), 1);

    const std::vector<drives::Drive> map = drives::Drives();
    const std::vector<drives::Drive> expected = ReferenceDrives(lines[0]);
    Check(map.size() == expected.size(), "the number of drives for", lines[0]);
    for (std::size_t i = 0; i < map.size(); ++i)
        Check(map[i].letter == expected[i].letter && map[i].folder == expected[i].folder, "drive",
              std::string(1, map[i].letter) + "=" + map[i].folder);

    for (std::size_t i = 1; i < lines.size() && i <= 16; ++i) {
        const std::string& line = lines[i];
        WindowsPath(line, map);
        NativePath(line, map);
        const std::size_t bar = line.find('|');
        if (bar != std::string::npos && line.size() < 200) {
            const std::string name = line.substr(0, bar);
            const std::string mask = line.substr(bar + 1);
            Check(drives::MatchesMask(name, mask) == ReferenceMatch(name, mask),
                  "the mask matches otherwise:", line);
        }
    }
    return 0;
}
