#pragma once
// What the search shows of one folder: its subfolders and its invoice files, from one reading
// of the folder, each sorted once by a case-folded key; and the file list's model over the
// names, which converts a name only when a view asks for its row.

#include <QAbstractListModel>

#include <string>
#include <vector>

namespace orvek::app {

struct FolderListing {
    // Names in the Windows form, by name without regard to case. Names that begin with "." are
    // hidden folders and left out; so is every name without a Windows form.
    std::vector<std::string> subfolders;
    // The regular files whose name matches the mask.
    std::vector<std::string> files;
};

// Reads the folder once. Raises EFileError "Cannot read folder ..." when it cannot be read.
FolderListing ReadFolder(const std::string& windowsFolder, const std::string& fileMask);

// Sorts names by their upper-cased bytes, the key computed once a name; equal keys keep their
// byte order.
void SortNames(std::vector<std::string>& names);

class NameListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    explicit NameListModel(QObject* parent = nullptr);

    void SetNames(std::vector<std::string> names);
    const std::vector<std::string>& Names() const { return names_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    std::vector<std::string> names_;
};

} // namespace orvek::app
