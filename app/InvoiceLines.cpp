#include "app/InvoiceLines.h"

#include "platform/Errors.h"
#include "platform/qt/QtUi.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvek::app {

namespace {

[[noreturn]] void CannotRead(const std::string& shownPath, int err) {
    throw EFileError("Cannot read file \"" + shownPath + "\". " + std::strerror(err));
}

} // namespace

void InvoiceLines::Load(const std::string& nativePath, const std::string& shownPath) {
    const int fd = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        CannotRead(shownPath, errno);
    std::string bytes;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        CannotRead(shownPath, err);
    }
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size())
            bytes.resize(bytes.size() + 65536); // the file grew while being read
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            CannotRead(shownPath, err);
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    SetBytes(std::move(bytes));
}

void InvoiceLines::SetBytes(std::string bytes) {
    bytes_ = std::move(bytes);
    CutLines();
}

void InvoiceLines::Clear() {
    bytes_.clear();
    bytes_.shrink_to_fit();
    starts_.clear();
    starts_.shrink_to_fit();
}

void InvoiceLines::CutLines() {
    starts_.clear();
    const char* const data = bytes_.data();
    const std::size_t size = bytes_.size();
    std::size_t start = 0;
    while (start < size) {
        starts_.push_back(start);
        std::size_t at = start;
        while (at < size && data[at] != '\n' && data[at] != '\r')
            ++at;
        if (at < size && data[at] == '\r' && at + 1 < size && data[at + 1] == '\n')
            ++at;
        start = at + 1;
    }
    starts_.shrink_to_fit();
}

std::string_view InvoiceLines::Line(int index) const {
    const auto i = static_cast<std::size_t>(index);
    if (index < 0 || i >= starts_.size())
        throw EListIndexError("List index out of bounds (" + std::to_string(index) + ")");
    const std::size_t begin = starts_[i];
    std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] : bytes_.size();
    // The lines hold no CR or LF: whatever ends the span is the line break.
    if (end > begin && bytes_[end - 1] == '\n')
        --end;
    if (end > begin && bytes_[end - 1] == '\r')
        --end;
    return std::string_view(bytes_).substr(begin, end - begin);
}

std::string InvoiceLines::EntryText(int index) const {
    const std::string_view line = Line(index);
    char number[16];
    const auto [end, ec] = std::to_chars(number, number + sizeof number, index);
    (void)ec;
    std::string entry;
    entry.reserve(static_cast<std::size_t>(end - number) + 1 + line.size());
    entry.append(number, end);
    entry += '^';
    entry += line;
    return entry;
}

int InvoiceLines::LineWithZeroByte() const {
    const void* zero = std::memchr(bytes_.data(), '\0', bytes_.size());
    if (zero == nullptr)
        return -1;
    const auto offset = static_cast<std::size_t>(static_cast<const char*>(zero) - bytes_.data());
    // The last line that starts at or before the byte.
    std::size_t lo = 0;
    std::size_t hi = starts_.size();
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        (starts_[mid] <= offset ? lo : hi) = mid;
    }
    return static_cast<int>(lo);
}

std::size_t InvoiceLines::HeldBytes() const {
    return bytes_.capacity() + starts_.capacity() * sizeof(std::size_t);
}

InvoiceLinesModel::InvoiceLinesModel(QObject* parent) : QAbstractListModel(parent) {}

void InvoiceLinesModel::Load(const std::string& nativePath, const std::string& shownPath) {
    InvoiceLines lines;
    lines.Load(nativePath, shownPath);
    beginResetModel();
    lines_ = std::move(lines);
    endResetModel();
}

void InvoiceLinesModel::SetBytes(std::string bytes) {
    beginResetModel();
    lines_.SetBytes(std::move(bytes));
    endResetModel();
}

void InvoiceLinesModel::Clear() {
    beginResetModel();
    lines_.Clear();
    endResetModel();
}

int InvoiceLinesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : lines_.Count();
}

QVariant InvoiceLinesModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= lines_.Count())
        return {};
    return ToQString(lines_.Line(index.row()));
}

} // namespace orvek::app
