#include "app/InvoiceLines.h"

#include "platform/Errors.h"
#include "platform/FileDescriptor.h"
#include "platform/qt/QtUi.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
#endif

namespace orvek::app {

namespace {

[[noreturn]] void CannotRead(const std::string& shownPath, int err) {
    throw EFileError("Cannot read file \"" + shownPath + "\". " + std::strerror(err));
}

[[noreturn]] void TooLarge(const std::string& shownPath) {
    throw EFileError("Cannot read file \"" + shownPath + "\". It is larger than 4 GiB.");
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
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        CannotRead(shownPath, errno);
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size > kLargestFile)
        TooLarge(shownPath); // before its bytes are given room
    // Built aside, so that a file that cannot be read leaves these lines as they were.
    InvoiceLines next;
    std::string& bytes = next.bytes_;
    next.Begin(size);
    bytes.reserve(size);
    AdviseLargePages(bytes.data(), size);
    // Read a piece at a time into its place and cut while the piece is still in the cache: the
    // bytes are fetched from memory once, not once to read, once to cut and once to search.
    constexpr std::size_t kPiece = std::size_t{1} << 18;
    char more[4096]; // a file that grew while being read
    for (;;) {
        const std::size_t got = bytes.size();
        ssize_t n = 0;
        if (got < size) {
            const std::size_t room = std::min(kPiece, size - got);
            bytes.resize(got + room);
            n = ::read(fd, bytes.data() + got, room);
            bytes.resize(got + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        } else {
            n = ::read(fd, more, sizeof more);
            if (n > 0)
                bytes.append(more, static_cast<std::size_t>(n));
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            CannotRead(shownPath, errno);
        if (n == 0)
            break;
        if (bytes.size() > kLargestFile)
            TooLarge(shownPath);
        next.Cut(false);
    }
    next.Finish();
    *this = std::move(next);
}

void InvoiceLines::SetBytes(std::string bytes) {
    const std::size_t size = bytes.size();
    Begin(size);
    bytes_ = std::move(bytes);
    Finish();
}

void InvoiceLines::Clear() {
    bytes_.clear();
    bytes_.shrink_to_fit();
    starts_.clear();
    starts_.shrink_to_fit();
    cut_ = 0;
    firstZero_.reset();
    zeroLine_ = -1;
}

void InvoiceLines::Begin(std::size_t size) {
    bytes_.clear();
    starts_.clear();
    starts_.reserve(size / 48 + 16);
    cut_ = 0;
    firstZero_.reset();
    zeroLine_ = -1;
}

namespace {

// Cuts blocks of bytes into lines, a block at a time: a megabyte of lines is mostly bytes that
// end nothing.
struct Cutter {
    const char* data;
    std::size_t size;
    std::vector<std::uint32_t>& starts;
    std::optional<std::size_t>& firstZero;

    // A line ends at each LF and at each CR that no LF follows; the next starts after it, unless
    // the end is the file's last byte.
    void LineEnd(std::size_t end) const {
        if (end + 1 < size)
            starts.push_back(static_cast<std::uint32_t>(end + 1));
    }
    // The block of `width` bytes at `at`, given the masks of its LF, CR and zero bytes.
    [[gnu::always_inline]] void Block(std::size_t at, std::size_t width, unsigned lfs, unsigned crs,
                                      unsigned zeros) const {
        crs &= ~(lfs >> 1); // the CR of a CR LF ends nothing
        const unsigned last = 1u << (width - 1);
        if ((crs & last) != 0 && at + width < size && data[at + width] == '\n')
            crs &= ~last;
        if (zeros != 0 && !firstZero)
            firstZero = at + static_cast<std::size_t>(__builtin_ctz(zeros));
        for (unsigned ends = lfs | crs; ends != 0; ends &= ends - 1)
            LineEnd(at + static_cast<std::size_t>(__builtin_ctz(ends)));
    }
    void Byte(std::size_t at) const {
        if (data[at] == '\0' && !firstZero)
            firstZero = at;
        if (data[at] == '\n' || (data[at] == '\r' && (at + 1 == size || data[at + 1] != '\n')))
            LineEnd(at);
    }
};

#if defined(__SSE2__)
std::size_t CutBy16(const Cutter& c, std::size_t at, std::size_t limit) {
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i zero = _mm_setzero_si128();
    for (; at + 16 <= limit; at += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.data + at));
        c.Block(at, 16, static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf))),
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr))),
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))));
    }
    return at;
}
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORVEK_CUT_BY_32 1
// Where the processor has them, 32 bytes at a time.
[[gnu::target("avx2")]] std::size_t CutBy32(const Cutter& c, std::size_t at, std::size_t limit) {
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i zero = _mm256_setzero_si256();
    for (; at + 32 <= limit; at += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.data + at));
        c.Block(at, 32, static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf))),
                static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, cr))),
                static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, zero))));
    }
    return at;
}

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
}
#endif

} // namespace

void InvoiceLines::Cut(bool complete) {
    const std::size_t size = bytes_.size();
    // Until the bytes are complete the last one waits: a CR there may be the first half of a
    // CR LF, and whether another line starts after it is not known yet.
    const std::size_t limit = complete || size == 0 ? size : size - 1;
    std::size_t at = cut_;
    if (at >= limit)
        return;
    if (at == 0)
        starts_.push_back(0);
    const Cutter c{bytes_.data(), size, starts_, firstZero_};
#if defined(ORVEK_CUT_BY_32)
    if (HasAvx2())
        at = CutBy32(c, at, limit);
#endif
#if defined(__SSE2__)
    at = CutBy16(c, at, limit);
#endif
    for (; at < limit; ++at)
        c.Byte(at);
    cut_ = at;
}

void InvoiceLines::Finish() {
    Cut(true);
    zeroLine_ = -1;
    if (!firstZero_)
        return;
    // The last line that starts at or before the byte (the first line starts at 0).
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), *firstZero_);
    zeroLine_ = static_cast<int>(after - starts_.begin()) - 1;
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
