#pragma once
// Drive letters mapped to folders, and the file search over them: paths keep their drive-letter
// form in messages and settings, and map to folders only where a file is touched.
//
// $ORVEK_DRIVES lists the drives, e.g. "C=/home/ann;D=/media/ann/USB"; without it C: is the home
// folder and Z: is "/". Windows paths ("C:\20041234567891$RTQ349AV.DAT") translate both ways;
// messages keep the Windows form.
//
// A native path is what the file system holds: its bytes, UTF-8 names here. A Windows path is a
// text of the code page (Windows-1252), made only where a path is shown or matched; turned back
// it gives the same native bytes. A name that the code page cannot hold, or that holds "\", has
// no Windows form (it could name another file), and the search leaves it out.

#include <optional>
#include <string>
#include <vector>

namespace orvek::drives {

struct Drive {
    char letter;        // upper case
    std::string folder; // absolute, no trailing slash except for "/"
};

// The drives, in letter order. Read from the environment at every call, so tests may change it.
// An entry that is not a letter A to Z, "=" and an absolute folder is left out, and named once in
// a warning on standard error; of two entries for one letter the later one counts.
std::vector<Drive> Drives();

// A file or folder name of this machine in the code page; nullopt when it has no Windows form.
std::optional<std::string> WindowsName(const std::string& nativeName);
// A path of this machine as the user is shown it: its Windows form on a drive, else the native
// path in the code page (a character it cannot hold shows as '?').
std::string Shown(const std::string& nativePath);

// "C:\a\b.DAT" -> "/home/ann/a/b.DAT". Raises EFileError for an unknown drive or a path that is
// not a drive path.
std::string ToNative(const std::string& windowsPath);
// The reverse, for a path below one of the drives; nullopt when it lies below none, or when a
// name in it has no Windows form.
std::optional<std::string> ToWindows(const std::string& nativePath);

// Whether name matches a mask of '*' and '?' without regard to case.
bool MatchesMask(const std::string& name, const std::string& mask);

// The names (without folder, in their Windows form) of the regular files in a folder that match
// the mask, by name without regard to case, so that "the first match" is the same file on every
// file system. Names without a Windows form are left out. A folder that does not exist, or lies
// on a drive that is not mapped, holds none.
std::vector<std::string> FindFiles(const std::string& windowsFolder, const std::string& mask);

// The first match of a pattern such as "C:\*$*.DAT", or nullopt.
std::optional<std::string> FindFirst(const std::string& windowsPattern);

// "C:\" + "x" -> "C:\x"; "C:\dir" + "x" -> "C:\dir\x".
std::string JoinPath(const std::string& windowsFolder, const std::string& name);

// The path on this machine of a file in a folder that a setting names: a folder of this machine
// ("/opt/orvek", a text of the code page like every setting) or a drive path ("C:\\Orvek"). Empty
// when the folder is neither, or on a drive that is not mapped.
std::string FileInFolder(const std::string& folder, const std::string& name);

} // namespace orvek::drives
