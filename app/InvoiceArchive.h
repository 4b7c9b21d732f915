#pragma once
// The archive of invoice files: a file that has been sent, or that failed its check, is moved out
// of the folder the search looks in and kept below the user's data folder, under its own name and
// the time it was archived, until it is old enough to be forgotten.
//
//   $XDG_DATA_HOME/kestrane-upload/sent/20041234567891$RTQ349AV.DAT.20261225-185320
//   $XDG_DATA_HOME/kestrane-upload/failed/...
//
// The added time means an archived file never matches "*$*.DAT" again.

#include <ctime>
#include <functional>
#include <string>

namespace orvek::app {

enum class Shelf { Sent, Failed };

// $XDG_DATA_HOME/kestrane-upload (~/.local/share/kestrane-upload when unset or not absolute).
std::string DataFolder();
std::string ShelfFolder(Shelf shelf);

// Creates the folder and those above it, private to the user (they hold invoices). False with
// err set when it cannot be made or is not a folder.
bool MakeFolders(const std::string& folder, int& err);

struct ArchiveOutcome {
    std::string archivedAs;  // the file's path in the archive; empty when it is not there
    std::string notArchived; // why it could not be archived; empty when it was
    // Why the file is still where it was: the move and the deletion in its place both failed, or
    // a copy to another file system could not remove the original. Empty when it is gone.
    std::string notDeleted;
};

// Moves a file into a shelf: a rename within one file system; across file systems a copy that is
// flushed and renamed into place before the original is removed. A file that cannot be archived
// is deleted, as it was before there was an archive.
ArchiveOutcome ArchiveInvoice(const std::string& nativePath, Shelf shelf,
                              std::time_t now = std::time(nullptr));

// The time an archived file's name carries, or -1 when the name carries none.
std::time_t ArchivedAt(const std::string& fileName);

// Removes the half-made copies that a program stopped during a copy across file systems left
// behind (their program is gone). Returns the number removed.
int RemoveAbandonedCopies();

// Removes the abandoned copies, and the files archived more than `days` days before `now`; a file
// of the sent shelf only when mayForget(path) says so. 0 days keeps every archived file. Returns
// the number removed.
int PruneArchive(int days, std::time_t now,
                 const std::function<bool(const std::string&)>& mayForget);

// "ArchiveDays" of the user's settings (default 90, written back when missing). A value that is
// not a whole number from 0 up gives 0: nothing is removed on a setting nobody meant.
int ArchiveDays();

} // namespace orvek::app
