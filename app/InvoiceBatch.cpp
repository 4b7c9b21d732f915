#include "app/InvoiceBatch.h"

#include "app/InvoiceLines.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace orvek::app {

namespace {

constexpr std::size_t kLargestText = 999;

// A number kept as its decimal text, counted up in place: the subscripts and line numbers of a
// batch are consecutive, so each costs a digit or two of carrying instead of a conversion.
class TextCounter {
public:
    explicit TextCounter(unsigned value) {
        do {
            digits_[--first_] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
    }
    std::size_t Size() const { return kEnd - first_; }
    // Writes the digits (up to 10) and up to kCopied - Size() bytes after them, which the caller
    // overwrites.
    static constexpr std::size_t kCopied = 16;
    char* CopyTo(char* at) const {
        std::memcpy(at, digits_ + first_, kCopied);
        return at + Size();
    }
    void Increment() {
        if (digits_[kEnd - 1] != '9') { // nine times in ten
            ++digits_[kEnd - 1];
            return;
        }
        std::size_t i = kEnd;
        while (i > first_ && digits_[i - 1] == '9')
            digits_[--i] = '0';
        if (i > first_)
            ++digits_[i - 1];
        else
            digits_[--first_] = '1';
    }

private:
    static constexpr std::size_t kEnd = 12; // room for any unsigned
    char digits_[kEnd + kCopied] = {};      // and for a copy from the first digit
    std::size_t first_ = kEnd;
};

// "000" to "999" and a byte to spare, written four bytes at a time.
constexpr auto kLengths = [] {
    std::array<std::array<char, 4>, kLargestText + 1> table{};
    for (std::size_t n = 0; n < table.size(); ++n)
        table[n] = {static_cast<char>('0' + n / 100), static_cast<char>('0' + n / 10 % 10),
                    static_cast<char>('0' + n % 10), 0};
    return table;
}();

// Writes a fourth byte, which the caller overwrites.
char* PutLength(char* at, std::size_t n) {
    std::memcpy(at, kLengths[n].data(), 4);
    return at + 3;
}

// The widest bytes written past an entry's end: a counter's copy.
constexpr std::size_t kSpill = TextCounter::kCopied;
// A line's bytes copied as one block of this size when it fits: a fixed-size copy is a few
// moves, a copy of any length a call.
constexpr std::size_t kBlock = 64;

// Writes an entry of `size` bytes at `at` through `put`, which may write kSpill bytes past it:
// near the end of the room it writes into a scratch copy first. Returns the entry's end.
template <class Put> char* PutWithin(char* at, const char* end, std::size_t size, const Put& put) {
    if (static_cast<std::size_t>(end - at) >= size + kSpill) {
        put(at);
    } else {
        char scratch[3 + 12 + 3 + kLargestText + kSpill];
        put(scratch);
        std::memcpy(at, scratch, size);
    }
    return at + size;
}

// The part of an entry before the line's bytes: the subscript and the value's length, the line
// number and "^". Writes up to kSpill bytes past it.
[[gnu::always_inline]] inline char* PutHead(char* at, const TextCounter& slot,
                                            const TextCounter& number, std::size_t value) {
    at = PutLength(at, slot.Size());
    at = slot.CopyTo(at);
    at = PutLength(at, value);
    at = number.CopyTo(at);
    *at++ = '^';
    return at;
}

// A line's entry of any length in any room, the line looked at for a byte 0 when `mayHoldZero`.
// Returns where the entry ends, or nullptr when it cannot be sent or does not fit before `end`.
[[gnu::noinline]] char* PutEntry(char* at, char* end, const TextCounter& slot,
                                 const TextCounter& number, const char* line, std::size_t length,
                                 bool mayHoldZero) {
    const std::size_t value = number.Size() + 1 + length;
    const std::size_t entry = 6 + slot.Size() + value;
    if (value > kLargestText || static_cast<std::size_t>(end - at) < entry)
        return nullptr;
    if (mayHoldZero && length != 0 && std::memchr(line, '\0', length) != nullptr)
        return nullptr; // the sender would cut the message there
    return PutWithin(at, end, entry, [&](char* to) {
        to = PutHead(to, slot, number, value);
        if (length != 0)
            std::memcpy(to, line, length);
    });
}

// The length of the line whose span (the line and the line break that ends it, none after the
// file's last line) is data[begin, stop).
[[gnu::always_inline]] inline std::size_t LineLength(const char* data, std::size_t begin,
                                                     std::size_t stop) {
    std::size_t length = stop - begin;
    if (length != 0) {
        const char tail = data[stop - 1];
        if (tail == '\n') {
            --length;
            if (length != 0 && data[stop - 2] == '\r')
                --length;
        } else if (tail == '\r') {
            --length;
        }
    }
    return length;
}

// The head of a quick entry, kept as text and stepped for each line, since the subscript and the
// line number go up by one together: the subscript's length and digits, room for the value's
// length, the line number's digits and "^". Copied as one block of kHeadBlock bytes.
constexpr std::size_t kHeadBlock = 32; // 3 + 10 + 3 + 10 + 1 at the most
struct EntryHead {
    EntryHead(unsigned slot, unsigned number) { Set(slot, number); }

    void Set(unsigned slot, unsigned number) {
        char digits[12];
        const std::size_t slotDigits = Digits(slot, digits);
        PutLength(text, slotDigits);
        std::memcpy(text + 3, digits, slotDigits);
        valueAt = 3 + slotDigits;
        numberSize = Digits(number, digits);
        std::memcpy(text + valueAt + 3, digits, numberSize);
        size = valueAt + 3 + numberSize + 1;
        text[size - 1] = '^';
    }
    static std::size_t Digits(unsigned value, char* to) {
        char reversed[12];
        std::size_t n = 0;
        do {
            reversed[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        for (std::size_t k = 0; k < n; ++k)
            to[k] = reversed[n - 1 - k];
        return n;
    }
    // Steps the number whose digits are text[first, last] by one; false when it grows a digit.
    bool Carry(std::size_t first, std::size_t last) {
        for (std::size_t k = last;; --k) {
            if (text[k] != '9') {
                ++text[k];
                return true;
            }
            text[k] = '0';
            if (k == first)
                return false;
        }
    }

    char text[kHeadBlock] = {};
    std::size_t valueAt = 0;    // where the value's length goes
    std::size_t size = 0;       // the head's length
    std::size_t numberSize = 0; // the line number's digits
};

// Room that takes any entry the quick way: the widest head and an entry text of the most bytes.
constexpr std::size_t kAnyQuickEntry = 3 + 10 + 3 + kLargestText;
static_assert(kAnyQuickEntry >= 3 + 10 + 3 + 10 + 1 + kBlock);

// The head's two halves held in vector registers and stepped there: a head kept in memory and
// stepped a byte at a time would be read back in blocks just after, which the processor cannot
// forward from the byte stores and makes wait for them.
using HeadHalf = char __attribute__((vector_size(kHeadBlock / 2)));

struct HeldHead {
    explicit HeldHead(const EntryHead& head) { Take(head); }
    // The head as made anew: its text and where its numbers' last digits are.
    void Take(const EntryHead& head) {
        TakeText(head);
        char steps[kHeadBlock] = {};
        steps[head.valueAt - 1] = 1;
        steps[head.size - 2] = 1;
        std::memcpy(&stepLow, steps, sizeof stepLow);
        std::memcpy(&stepHigh, steps + sizeof stepLow, sizeof stepHigh);
    }
    // The head's text after a carry, the digits where they were.
    void TakeText(const EntryHead& head) {
        std::memcpy(&low, head.text, sizeof low);
        std::memcpy(&high, head.text + sizeof low, sizeof high);
        slotDigit = head.text[head.valueAt - 1];
        numberDigit = head.text[head.size - 2];
    }
    // Writes the head's text back, for a carry done on it.
    void Give(EntryHead& head) const {
        std::memcpy(head.text, &low, sizeof low);
        std::memcpy(head.text + sizeof low, &high, sizeof high);
    }
    HeadHalf low, high, stepLow, stepHigh;
    char slotDigit, numberDigit; // the numbers' last digits, as in the text
};

// Writes the entries of lines i to quick - 1, each line followed in the file by a line break and
// a block of kBlock bytes, and none holding a byte 0; line n goes under subscript n + slotOffset
// (unsigned arithmetic). Stops early, with i at the first line not written, where the room left
// might not take any entry; nullptr when an entry cannot be sent.
char* WriteQuickEntries(char* at, const char* end, const char* data, const std::uint32_t* starts,
                        unsigned slotOffset, std::size_t& i, std::size_t quick) {
    EntryHead head(static_cast<unsigned>(i) + slotOffset, static_cast<unsigned>(i));
    HeldHead held(head);
    // The head's shape, in locals: the stores into the request may alias any char, not these.
    std::size_t headSize = head.size;
    std::size_t valueAt = head.valueAt;
    std::size_t valueBase = head.numberSize + 1;
    if (end - at < static_cast<std::ptrdiff_t>(kAnyQuickEntry))
        return at;
    // Past this, the room left might not take an entry.
    const char* const roomy = end - kAnyQuickEntry;
    const std::uint32_t* span = starts + i;
    const std::uint32_t* const spansEnd = starts + quick;
    std::size_t next = *span;
    for (; span != spansEnd && at <= roomy; ++span) {
        const std::size_t begin = next;
        next = span[1];
        const std::size_t length = LineLength(data, begin, next);
        const std::size_t value = valueBase + length;
        if (value > kLargestText) [[unlikely]] {
            i = static_cast<std::size_t>(span - starts);
            return nullptr;
        }
        std::memcpy(at, &held.low, sizeof held.low);
        std::memcpy(at + sizeof held.low, &held.high, sizeof held.high);
        std::memcpy(at + valueAt, kLengths[value].data(), 2);
        at[valueAt + 2] = kLengths[value][2];
        if (length <= kBlock) [[likely]]
            std::memcpy(at + headSize, data + begin, kBlock);
        else
            std::memcpy(at + headSize, data + begin, length);
        at += headSize + length;
        if (held.slotDigit != '9' && held.numberDigit != '9') [[likely]] {
            held.low += held.stepLow;
            held.high += held.stepHigh;
            ++held.slotDigit;
            ++held.numberDigit;
            continue;
        }
        held.Give(head);
        if (head.Carry(3, valueAt - 1) && head.Carry(valueAt + 3, headSize - 2)) {
            held.TakeText(head);
            continue;
        }
        const auto line = static_cast<unsigned>(span - starts) + 1;
        head.Set(line + slotOffset, line);
        headSize = head.size;
        valueAt = head.valueAt;
        valueBase = head.numberSize + 1;
        held.Take(head);
    }
    i = static_cast<std::size_t>(span - starts);
    return at;
}

} // namespace

void InvoiceBatch::StartEmpty(int slot, int nextLine) {
    firstSlot_ = slot;
    firstLine_ = nextLine;
    lineCount_ = 0;
    emptyUntil_ = slot;
}

void InvoiceBatch::StartAfterReset(int entries, int nextLine) {
    firstSlot_ = 0;
    firstLine_ = nextLine;
    lineCount_ = 0;
    emptyUntil_ = entries;
}

char* InvoiceBatch::WriteEntries(char* at, char* end) const {
    const auto count = static_cast<std::size_t>(lines_.Count());
    const auto first = static_cast<std::size_t>(firstLine_);
    const auto last = first + static_cast<std::size_t>(lineCount_); // one past
    if (lineCount_ > 0 && last > count)
        return nullptr;
    const char* const data = lines_.Bytes().data();
    const std::size_t size = lines_.Bytes().size();
    const std::uint32_t* const starts = lines_.Starts().data();
    // Lines before the first one that holds a byte 0 are not looked at for it.
    const int zeroLine = lines_.LineWithZeroByte();
    const std::size_t zeroFrom = zeroLine < 0 ? count : static_cast<std::size_t>(zeroLine);
    // The lines written the short way: a line break ends each (the file's last line has none
    // for sure), no byte 0 can be in them, and a whole block of the file's bytes follows each
    // start. A line of an invoice is some tens of bytes: copied as one block of a fixed size, a
    // few moves where a copy of any length is a call.
    std::size_t quick = std::min({last, count - (count != 0), zeroFrom});
    while (quick > first && std::size_t{starts[quick - 1]} + kBlock > size)
        --quick;
    std::size_t i = first;
    if (i < quick) {
        at = WriteQuickEntries(at, end, data, starts,
                               static_cast<unsigned>(firstSlot_) - static_cast<unsigned>(first), i,
                               quick);
        if (at == nullptr)
            return nullptr;
    }
    // The rest, from the first line the quick way did not take, one entry at a time.
    TextCounter slot(static_cast<unsigned>(firstSlot_) + static_cast<unsigned>(i - first));
    TextCounter number(static_cast<unsigned>(i));
    for (; i < last; ++i) {
        const std::size_t begin = starts[i];
        const std::size_t stop = i + 1 < count ? std::size_t{starts[i + 1]} : size;
        at = PutEntry(at, end, slot, number, data + begin, LineLength(data, begin, stop),
                      i >= zeroFrom);
        if (at == nullptr)
            return nullptr;
        slot.Increment();
        number.Increment();
    }
    // The entries the reset left empty, each sent as the byte 1.
    for (int s = firstSlot_ + lineCount_; s < emptyUntil_; ++s) {
        const std::size_t entry = 7 + slot.Size();
        if (static_cast<std::size_t>(end - at) < entry)
            return nullptr;
        const auto put = [&](char* to) {
            to = PutLength(to, slot.Size());
            to = slot.CopyTo(to);
            to = PutLength(to, 1);
            *to = '\x01';
        };
        at = PutWithin(at, end, entry, put);
        slot.Increment();
    }
    return at;
}

} // namespace orvek::app
