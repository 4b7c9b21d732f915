#pragma once
// Drive letters mapped to folders, and the file search over them: paths keep their drive-letter
// form in messages and settings, and map to folders only where a file is touched.
//
// $ORVEK_DRIVES lists the drives, e.g. "C=/home/ann;D=/media/ann/USB"; without it C: is the home
// folder and Z: is "/". Windows paths ("C:\20041234567891$RTQ349AV.DAT") translate both ways;
// messages keep the Windows form.

#include <optional>
#include <string>
#include <vector>

namespace orvek::drives {

struct Drive {
    char letter;        // upper case
    std::string folder; // absolute, no trailing slash except for "/"
};

// The drives, in letter order. Read from the environment at every call, so tests may change it.
std::vector<Drive> Drives();

// "C:\a\b.DAT" -> "/home/ann/a/b.DAT". Raises EFileError for an unknown drive or a path that is
// not a drive path.
std::string ToNative(const std::string& windowsPath);
// The reverse, for a folder below one of the drives; nullopt when it lies below none.
std::optional<std::string> ToWindows(const std::string& nativePath);

// Whether name matches a mask of '*' and '?' without regard to case.
bool MatchesMask(const std::string& name, const std::string& mask);

// The names (without folder) of the regular files in a folder that match the mask, by name
// without regard to case, so that "the first match" is the same file on every file system.
std::vector<std::string> FindFiles(const std::string& windowsFolder, const std::string& mask);

// The first match of a pattern such as "C:\*$*.DAT", or nullopt.
std::optional<std::string> FindFirst(const std::string& windowsPattern);

// "C:\" + "x" -> "C:\x"; "C:\dir" + "x" -> "C:\dir\x".
std::string JoinPath(const std::string& windowsFolder, const std::string& name);

// The path on this machine of a file in a folder that a setting names: a folder of this machine
// ("/opt/orvek") or a drive path ("C:\\Orvek"). Empty when the folder is neither, or on a drive
// that is not mapped.
std::string FileInFolder(const std::string& folder, const std::string& name);

} // namespace orvek::drives
