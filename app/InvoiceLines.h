#pragma once
// The invoice file's lines as the upload sends them and ListBox1 shows them: the file's bytes in
// one buffer and the offset where each line starts, so that a file of a million lines costs its
// own size and a few bytes a line, and a line is read without a copy.

#include <QAbstractListModel>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::app {

class InvoiceLines {
public:
    // Reads the file at a path of this machine; EFileError "Cannot read file ..." naming
    // `shownPath` (the path as the user knows it) when it cannot be read.
    void Load(const std::string& nativePath, const std::string& shownPath);
    // Takes the bytes of a file (at most kLargestFile) and cuts them into lines.
    void SetBytes(std::string bytes);
    void Clear();

    // A line ends at CR LF, at LF or at CR; a line break at the very end makes no empty line.
    int Count() const { return static_cast<int>(starts_.size()); }
    std::string_view Line(int index) const;
    // Line(index) for an index known to be in range, for loops over every line.
    std::string_view LineAt(std::size_t index) const {
        const std::size_t begin = starts_[index];
        std::size_t end =
            index + 1 < starts_.size() ? std::size_t{starts_[index + 1]} : bytes_.size();
        // The lines hold no CR or LF: whatever ends the span is the line break.
        if (end > begin && bytes_[end - 1] == '\n')
            --end;
        if (end > begin && bytes_[end - 1] == '\r')
            --end;
        return std::string_view(bytes_.data() + begin, end - begin);
    }
    // The entry text that sends the line: its index in decimal, "^", the line.
    std::string EntryText(int index) const;
    // The same text written over `into`, whose memory is reused.
    void WriteEntryText(int index, std::string& into) const;

    const std::string& Bytes() const { return bytes_; }
    // Where each line starts in Bytes(); a line ends at the next start (or the end of the bytes),
    // less its line break.
    const std::vector<std::uint32_t>& Starts() const { return starts_; }
    // The index of the line that holds the first zero byte, or -1.
    int LineWithZeroByte() const;
    // Memory held for the bytes and the offsets.
    std::size_t HeldBytes() const;

private:
    // Empties the lines and makes room for the lines of `size` bytes.
    void Begin(std::size_t size);
    // Cuts the bytes that arrived since the last call into lines.
    void Cut(bool complete);
    // Cuts the rest and finds the line of the first zero byte.
    void Finish();

    std::string bytes_;
    std::vector<std::uint32_t> starts_;
    std::size_t cut_ = 0;                  // the bytes before it are cut into lines
    std::optional<std::size_t> firstZero_; // where the first byte 0 is
    int zeroLine_ = -1;                    // the line that holds it
};

// Offsets are 32 bits wide: a larger file is refused when it is read.
inline constexpr std::size_t kLargestFile = 0xFFFFFFFFu;

// ListBox1's model: one row per line, texts converted only for the rows a view asks for.
class InvoiceLinesModel final : public QAbstractListModel {
    Q_OBJECT
public:
    explicit InvoiceLinesModel(QObject* parent = nullptr);

    const InvoiceLines& Lines() const { return lines_; }
    void Load(const std::string& nativePath, const std::string& shownPath);
    void SetBytes(std::string bytes);
    void Clear();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    InvoiceLines lines_;
};

} // namespace orvek::app
