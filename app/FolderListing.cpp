/*
 * Reads a folder once, sorts its entries into subfolders and matching files under their Windows
 * names, and offers a list model for showing such names. Links are followed to find out what they
 * point to, and both lists are sorted after the reading ends.
 */
#include "app/FolderListing.h"

#include "platform/Drives.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "platform/qt/QtUi.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <optional>

#include <dirent.h>
#include <sys/stat.h>

namespace orvek::app {

namespace {

// Closes the folder however the reading ends.
struct FolderHandle {
    DIR* dir;
    ~FolderHandle() {
        if (dir != nullptr)
            ::closedir(dir);
    }
};

} // namespace

void SortNames(std::vector<std::string>& names) {
    std::vector<std::string> keys;
    keys.reserve(names.size());
    for (const std::string& name : names)
        keys.push_back(UpperCase(name));
    // Positions are sorted instead of the names, so each name stays paired with its key. "b", "a",
    // "A" have the keys B, A, A and come out as "A", "a", "b".
    std::vector<std::size_t> order(names.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int c = keys[a].compare(keys[b]);
        return c != 0 ? c < 0 : names[a] < names[b];
    });
    std::vector<std::string> sorted;
    sorted.reserve(names.size());
    // Each position occurs once, so no name is moved from twice.
    for (const std::size_t i : order)
        sorted.push_back(std::move(names[i]));
    names = std::move(sorted);
}

FolderListing ReadFolder(const std::string& windowsFolder, const std::string& fileMask) {
    const std::string native = drives::ToNative(windowsFolder);
    const FolderHandle folder{::opendir(native.c_str())};
    if (folder.dir == nullptr)
        throw EFileError("Cannot read folder \"" + windowsFolder + "\". " + std::strerror(errno));
    // Avoids a double slash when the folder is the root itself.
    const std::string prefix = native == "/" ? "/" : native + "/";
    FolderListing listing;
    while (const dirent* entry = ::readdir(folder.dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const bool hidden = name[0] == '.';
        const std::optional<std::string> windows = drives::WindowsName(name);
        if (!windows)
            continue;
        const bool wanted = drives::MatchesMask(*windows, fileMask);
        // Leaves early, before a possible stat call. A hidden file that matches the mask is still
        // listed; a hidden folder is dropped further down.
        if (hidden && !wanted)
            continue;
        // The entry's type as the folder lists it; a link or an unknown type is looked up.
        unsigned char type = entry->d_type;
        if (type == DT_LNK || type == DT_UNKNOWN) {
            struct stat st {};
            // stat follows links, so a link to a folder counts as a folder. A broken link, a
            // device or a socket ends as unknown and is left out.
            type = ::stat((prefix + name).c_str(), &st) != 0 ? DT_UNKNOWN
                   : S_ISDIR(st.st_mode)                     ? DT_DIR
                   : S_ISREG(st.st_mode)                     ? DT_REG
                                                             : DT_UNKNOWN;
        }
        // Subfolders are listed whether or not their names match the mask.
        if (type == DT_DIR && !hidden)
            listing.subfolders.push_back(*windows);
        else if (type == DT_REG && wanted)
            listing.files.push_back(*windows);
    }
    SortNames(listing.subfolders);
    SortNames(listing.files);
    return listing;
}

NameListModel::NameListModel(QObject* parent) : QAbstractListModel(parent) {}

void NameListModel::SetNames(std::vector<std::string> names) {
    // The names may change only between these two calls, so that views drop their old rows and
    // indexes.
    beginResetModel();
    names_ = std::move(names);
    endResetModel();
}

int NameListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: rows exist under the invalid root index, and an item has no children.
    return parent.isValid() ? 0 : static_cast<int>(names_.size());
}

QVariant NameListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() ||
        static_cast<std::size_t>(index.row()) >= names_.size())
        return {};
    return ToQString(names_[static_cast<std::size_t>(index.row())]);
}

} // namespace orvek::app
