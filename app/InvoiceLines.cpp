#include "app/InvoiceLines.h"

#include "platform/Errors.h"
#include "platform/FileDescriptor.h"
#include "platform/qt/QtUi.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvek::app {

namespace {

[[noreturn]] void CannotRead(const std::string& shownPath, int err) {
    throw EFileError("Cannot read file \"" + shownPath + "\". " + std::strerror(err));
}

// A file of many megabytes is read into memory touched for the first time: in large pages it
// costs a few hundred faults instead of a few per 4 KiB page.
void AdviseLargePages(char* data, std::size_t size) {
    constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kLarge - 1) & ~(kLarge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kLarge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace

void InvoiceLines::Load(const std::string& nativePath, const std::string& shownPath) {
    // Owned, so that a failed allocation for the bytes does not leak the descriptor.
    const FileDescriptor file(::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.Valid())
        CannotRead(shownPath, errno);
    const int fd = file.Get();
    std::string bytes;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        CannotRead(shownPath, errno);
    const auto size = static_cast<std::size_t>(st.st_size);
    bytes.reserve(size);
    AdviseLargePages(bytes.data(), size);
    bytes.resize(size);
    std::size_t got = 0;
    char more[4096]; // a file that grew while being read
    for (;;) {
        const bool inPlace = got < bytes.size();
        char* into = inPlace ? bytes.data() + got : more;
        const std::size_t room = inPlace ? bytes.size() - got : sizeof more;
        const ssize_t n = ::read(fd, into, room);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            CannotRead(shownPath, errno);
        if (n == 0)
            break;
        if (inPlace) {
            got += static_cast<std::size_t>(n);
        } else {
            bytes.append(more, static_cast<std::size_t>(n));
            got = bytes.size();
        }
    }
    bytes.resize(got);
    if (bytes.size() > kLargestFile)
        throw EFileError("Cannot read file \"" + shownPath + "\". It is larger than 4 GiB.");
    SetBytes(std::move(bytes));
}

void InvoiceLines::SetBytes(std::string bytes) {
    bytes_ = std::move(bytes);
    CutLines();
    FindZeroByte();
}

void InvoiceLines::Clear() {
    bytes_.clear();
    bytes_.shrink_to_fit();
    starts_.clear();
    starts_.shrink_to_fit();
    zeroLine_ = -1;
}

void InvoiceLines::CutLines() {
    starts_.clear();
    const char* const data = bytes_.data();
    const std::size_t size = bytes_.size();
    if (size == 0)
        return;
    starts_.reserve(size / 48 + 16);
    starts_.push_back(0);
    // A line ends at each LF and at each CR that no LF follows; the next starts after it, unless
    // the end is the file's last byte.
    const auto lineEnd = [&](std::size_t at) {
        if (at + 1 < size)
            starts_.push_back(static_cast<std::uint32_t>(at + 1));
    };
    std::size_t at = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: a megabyte of lines is mostly bytes that end nothing.
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    for (; at + 16 <= size; at += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        const auto lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
        auto crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
        crs &= ~(lfs >> 1); // the CR of a CR LF ends nothing
        if ((crs & 0x8000u) != 0 && at + 16 < size && data[at + 16] == '\n')
            crs &= ~0x8000u;
        for (unsigned ends = lfs | crs; ends != 0; ends &= ends - 1)
            lineEnd(at + static_cast<std::size_t>(__builtin_ctz(ends)));
    }
#endif
    for (; at < size; ++at)
        if (data[at] == '\n' || (data[at] == '\r' && (at + 1 == size || data[at + 1] != '\n')))
            lineEnd(at);
}

namespace {

[[noreturn]] void OutOfBounds(int index) {
    throw EListIndexError("List index out of bounds (" + std::to_string(index) + ")");
}

} // namespace

std::string_view InvoiceLines::Line(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= starts_.size()) [[unlikely]]
        OutOfBounds(index);
    return LineAt(static_cast<std::size_t>(index));
}

std::string InvoiceLines::EntryText(int index) const {
    std::string entry;
    WriteEntryText(index, entry);
    return entry;
}

void InvoiceLines::WriteEntryText(int index, std::string& into) const {
    const std::string_view line = Line(index);
    char number[16];
    char* const end = number + sizeof number;
    char* first = end;
    for (auto n = static_cast<unsigned>(index);; n /= 10) {
        *--first = static_cast<char>('0' + n % 10);
        if (n < 10)
            break;
    }
    const auto digits = static_cast<std::size_t>(end - first);
    // Written over what `into` holds: only the bytes it lacks are filled first.
    into.resize(digits + 1 + line.size());
    char* at = into.data();
    std::memcpy(at, first, digits);
    at[digits] = '^';
    if (!line.empty())
        std::memcpy(at + digits + 1, line.data(), line.size());
}

int InvoiceLines::LineWithZeroByte() const {
    return zeroLine_;
}

void InvoiceLines::FindZeroByte() {
    zeroLine_ = -1;
    const void* zero = std::memchr(bytes_.data(), '\0', bytes_.size());
    if (zero == nullptr)
        return;
    const auto offset = static_cast<std::size_t>(static_cast<const char*>(zero) - bytes_.data());
    // The last line that starts at or before the byte.
    std::size_t lo = 0;
    std::size_t hi = starts_.size();
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        (starts_[mid] <= offset ? lo : hi) = mid;
    }
    zeroLine_ = static_cast<int>(lo);
}

std::size_t InvoiceLines::HeldBytes() const {
    return bytes_.capacity() + starts_.capacity() * sizeof(std::uint32_t);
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
