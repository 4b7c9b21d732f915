#include "app/InvoiceBatch.h"

#include "app/InvoiceLines.h"

#include <algorithm>
#include <array>
#include <charconv>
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

// Room that takes any entry the quick way: the widest head and an entry text of the most bytes.
constexpr std::size_t kAnyQuickEntry = 3 + 10 + 3 + kLargestText;
static_assert(kAnyQuickEntry >= 3 + 10 + 3 + 10 + 1 + kBlock);

// A half of a quick entry's head, held in a vector register and stepped there: a head kept in
// memory and stepped a byte at a time would be read back in blocks just after, which the
// processor cannot forward from the byte stores and makes wait for them.
using HeadHalf = char __attribute__((vector_size(16)));

// What to add to the head's halves after a line: one to each number's last digit, or, where
// that digit is 9, nine off it and one onto the digit before.
struct HeadStep {
    HeadHalf slot, number;
};
// For that many lines from the head's start, then again: each ten lines step alike.
constexpr std::size_t kSteps = 50;
static_assert(kSteps % 10 == 0);

// The head of a quick entry in two halves, since the subscript and the line number go up by one
// together: the subscript's length and digits ("003" "417"), then, after room for the value's
// length, the line number's digits and "^" ("1418^"). Copied as two blocks of 16 bytes.
struct QuickHead {
    // The head of the line numbered `number` under the subscript `slot`, and the steps from it.
    [[gnu::noinline]] void Start(unsigned slot, unsigned number) {
        std::memset(slotText, 0, sizeof slotText);
        std::memset(numberText, 0, sizeof numberText);
        slotDigits = Digits(slot, slotText + 3);
        std::memcpy(slotText, kLengths[slotDigits].data(), 3);
        valueAt = 3 + slotDigits;
        numberDigits = Digits(number, numberText);
        numberText[numberDigits] = '^';
        size = valueAt + 3 + numberDigits + 1;
        slotGrowsAt = PowerOfTen(slotDigits);
        numberGrowsAt = PowerOfTen(numberDigits);
        const HeadStep up = {Step(valueAt - 1, false), Step(numberDigits - 1, false)};
        const HeadStep slotWraps = {Step(valueAt - 1, true), up.number};
        const HeadStep numberWraps = {up.slot, Step(numberDigits - 1, true)};
        const HeadStep bothWrap = {slotWraps.slot, numberWraps.number};
        const HeadStep* const byDigits[2][2] = {{&up, &numberWraps}, {&slotWraps, &bothWrap}};
        for (unsigned k = 0; k < 10; ++k)
            steps[k] = *byDigits[(slot + k) % 10 == 9][(number + k) % 10 == 9];
        for (std::size_t k = 10; k < kSteps; k += 10)
            std::memcpy(steps + k, steps, 10 * sizeof *steps);
        std::memcpy(&slotHalf, slotText, sizeof slotHalf);
        std::memcpy(&numberHalf, numberText, sizeof numberHalf);
    }
    // After the line before `number` was written and stepped past a 9 whose digit before was a
    // 9 too: carries the rest of the way in the halves' text. False when a number grows a digit
    // (the head is then started anew, with its steps).
    [[gnu::noinline]] bool Mend(unsigned slot, unsigned number) {
        if (slot == slotGrowsAt || number == numberGrowsAt) {
            Start(slot, number);
            return false;
        }
        std::memcpy(slotText, &slotHalf, sizeof slotHalf);
        std::memcpy(numberText, &numberHalf, sizeof numberHalf);
        Carry(slotText, 3, valueAt - 1);
        Carry(numberText, 0, numberDigits - 1);
        std::memcpy(&slotHalf, slotText, sizeof slotHalf);
        std::memcpy(&numberHalf, numberText, sizeof numberHalf);
        return true;
    }
    // Lines from the one numbered `number` to the first whose step is more than a carry into
    // the tens (that one counted): a number's last digit 9 after another 9, or a single one.
    static std::size_t LinesToMend(unsigned slot, unsigned number) {
        const auto lines = [](unsigned v) { return v < 10 ? 10 - v : 100 - v % 100; };
        return std::min(lines(slot), lines(number));
    }

    HeadHalf slotHalf, numberHalf;
    HeadStep steps[kSteps]; // from the line the head was started at
    std::size_t valueAt;    // where the value's length goes
    std::size_t size;       // the head's length
    std::size_t numberDigits;

private:
    static std::size_t Digits(unsigned value, char* to) {
        return static_cast<std::size_t>(std::to_chars(to, to + 10, value).ptr - to);
    }
    static std::uint64_t PowerOfTen(std::size_t digits) {
        std::uint64_t power = 1;
        while (digits-- != 0)
            power *= 10;
        return power;
    }
    // A step of the digit at `last`: one up, or nine down and one up for the digit before.
    static HeadHalf Step(std::size_t last, bool wraps) {
        char bytes[sizeof(HeadHalf)] = {};
        bytes[last] = wraps ? -9 : 1;
        if (wraps && last != 0)
            bytes[last - 1] = 1;
        HeadHalf step;
        std::memcpy(&step, bytes, sizeof step);
        return step;
    }
    // Digits text[first, last] stepped past 9 in places (a ':') made decimal again.
    static void Carry(char* text, std::size_t first, std::size_t last) {
        for (std::size_t k = last; k > first; --k) {
            if (text[k] > '9') {
                text[k] = static_cast<char>(text[k] - 10);
                ++text[k - 1];
            }
        }
    }

    char slotText[sizeof(HeadHalf)];
    char numberText[sizeof(HeadHalf)];
    std::size_t slotDigits;
    std::uint64_t slotGrowsAt, numberGrowsAt; // the numbers that have a digit more
};

// A block of kBlock bytes from a line to the request, in moves of kPart bytes, as wide as the
// instruction set has: a memcpy of the block is made of 16-byte moves even where 32-byte ones
// can be had, and parts wider than the set's registers go through the stack. Typedefs, since
// clang keeps the alignment of 1 on a typedef only, not on an alias.
typedef char BlockPart16 __attribute__((vector_size(16), aligned(1), may_alias));
typedef char BlockPart32 __attribute__((vector_size(32), aligned(1), may_alias));
template <std::size_t kPart>
[[gnu::always_inline]] inline void CopyBlock(char* to, const char* from) {
    static_assert(kBlock == 64);
    if constexpr (kPart == 16) {
        using Part = BlockPart16;
        const Part a = *reinterpret_cast<const Part*>(from);
        const Part b = *reinterpret_cast<const Part*>(from + 16);
        const Part c = *reinterpret_cast<const Part*>(from + 32);
        const Part d = *reinterpret_cast<const Part*>(from + 48);
        *reinterpret_cast<Part*>(to) = a;
        *reinterpret_cast<Part*>(to + 16) = b;
        *reinterpret_cast<Part*>(to + 32) = c;
        *reinterpret_cast<Part*>(to + 48) = d;
    } else {
        static_assert(kPart == 32);
        using Part = BlockPart32;
        const Part a = *reinterpret_cast<const Part*>(from);
        const Part b = *reinterpret_cast<const Part*>(from + 32);
        *reinterpret_cast<Part*>(to) = a;
        *reinterpret_cast<Part*>(to + 32) = b;
    }
}

// Asks for the file's bytes some lines ahead: in an upload they come from memory, which the
// processor's own fetching ahead does not keep up with (about a sixth of the writer's time). The
// address may lie past the file's end, where a prefetch does nothing.
constexpr std::uintptr_t kPrefetchAhead = 2048;
[[gnu::always_inline]] inline void Prefetch(const char* line) {
    __builtin_prefetch(
        reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(line) + kPrefetchAhead));
}

inline std::uint16_t TwoBytes(const char* at) {
    std::uint16_t bytes;
    std::memcpy(&bytes, at, sizeof bytes);
    return bytes;
}

// Writes the entries of lines i to quick - 1, each line followed in the file by a line break and
// a block of kBlock bytes, none holding a byte 0, and each but line 0 ending two or more bytes
// into the file; line n goes under subscript n + slotOffset (unsigned arithmetic). Stops early,
// with i at the first line not written, where the room left might not take any entry; nullptr
// when an entry cannot be sent. Inlined into one function for each instruction set, whose
// vector registers are kPart bytes wide.
template <std::size_t kPart>
[[gnu::always_inline]] inline char*
WriteQuickEntriesWith(char* at, const char* end, const char* data, const std::uint32_t* starts,
                      unsigned slotOffset, std::size_t& i, std::size_t quick) {
    if (end - at < static_cast<std::ptrdiff_t>(kAnyQuickEntry))
        return at;
    // Past this, the room left might not take an entry.
    const char* const roomy = end - kAnyQuickEntry;
    const std::uint32_t* span = starts + i;
    const std::uint32_t* const spansEnd = starts + quick;
    QuickHead head;
    head.Start(static_cast<unsigned>(i) + slotOffset, static_cast<unsigned>(i));
    // The head and its shape in locals: the stores into the request may alias any char, not
    // these.
    HeadHalf slotHalf = head.slotHalf;
    HeadHalf numberHalf = head.numberHalf;
    std::size_t headSize = head.size;
    std::size_t valueAt = head.valueAt;
    std::size_t valueBase = head.numberDigits + 1;
    const HeadStep* step = head.steps;
    std::size_t toMend =
        QuickHead::LinesToMend(static_cast<unsigned>(i) + slotOffset, static_cast<unsigned>(i));
    const char* from = data + *span; // the next line
    // In groups of lines that need no digit test and no room test between them: up to the next
    // step past the steps' end or the next mend, each taking at most headSize + kBlock bytes
    // unless a longer line ends the group.
    while (span != spansEnd && at <= roomy) {
        std::size_t lines =
            std::min({static_cast<std::size_t>(spansEnd - span),
                      static_cast<std::size_t>(head.steps + kSteps - step), toMend});
        if (static_cast<std::size_t>(roomy - at) < (lines - 1) * (headSize + kBlock))
            lines = 1;
        const std::uint32_t* const groupStart = span;
        const std::uint32_t* const groupEnd = span + lines;
        const std::array<char, 4>* const lengths = &kLengths[valueBase];
        do {
            const char* const nextAt = data + span[1];
            Prefetch(from);
            // Most lines end in CR LF.
            std::size_t length = static_cast<std::size_t>(nextAt - from) - 2;
            if (TwoBytes(nextAt - 2) != TwoBytes("\r\n")) [[unlikely]]
                length = LineLength(from, 0, static_cast<std::size_t>(nextAt - from));
            // A longer line ends its group, which counted on kBlock bytes at the most.
            const bool longer = length > kBlock;
            if (longer && length > kLargestText - valueBase) [[unlikely]] {
                i = static_cast<std::size_t>(span - starts);
                return nullptr;
            }
            std::memcpy(at, &slotHalf, sizeof slotHalf);
            std::memcpy(at + valueAt, lengths[length].data(), 4);
            std::memcpy(at + valueAt + 3, &numberHalf, sizeof numberHalf);
            if (longer) [[unlikely]]
                std::memcpy(at + headSize, from, length);
            else
                CopyBlock<kPart>(at + headSize, from);
            at += headSize + length;
            slotHalf += step->slot;
            numberHalf += step->number;
            ++step;
            ++span;
            from = nextAt;
            if (longer) [[unlikely]]
                break;
        } while (span != groupEnd);
        if (step == head.steps + kSteps)
            step = head.steps;
        toMend -= static_cast<std::size_t>(span - groupStart);
        if (toMend != 0)
            continue;
        const auto line = static_cast<unsigned>(span - starts);
        head.slotHalf = slotHalf;
        head.numberHalf = numberHalf;
        if (!head.Mend(line + slotOffset, line)) {
            headSize = head.size;
            valueAt = head.valueAt;
            valueBase = head.numberDigits + 1;
            step = head.steps;
        }
        slotHalf = head.slotHalf;
        numberHalf = head.numberHalf;
        toMend = QuickHead::LinesToMend(line + slotOffset, line);
    }
    i = static_cast<std::size_t>(span - starts);
    return at;
}

char* WriteQuickEntries(char* at, const char* end, const char* data, const std::uint32_t* starts,
                        unsigned slotOffset, std::size_t& i, std::size_t quick) {
    return WriteQuickEntriesWith<16>(at, end, data, starts, slotOffset, i, quick);
}

// The same with AVX2: a line's block is two moves instead of four.
[[gnu::target("avx2")]] char* WriteQuickEntriesWide(char* at, const char* end, const char* data,
                                                    const std::uint32_t* starts,
                                                    unsigned slotOffset, std::size_t& i,
                                                    std::size_t quick) {
    return WriteQuickEntriesWith<32>(at, end, data, starts, slotOffset, i, quick);
}

} // namespace

bool InvoiceBatch::HasWideCopies() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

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
    // The quick way reads the two bytes before a line's end, which a first line of one byte
    // has not.
    if (first == 0 && count > 1 && starts[1] < 2)
        quick = 0;
    std::size_t i = first;
    if (i < quick) {
        const auto slotOffset = static_cast<unsigned>(firstSlot_) - static_cast<unsigned>(first);
        at = wide_ ? WriteQuickEntriesWide(at, end, data, starts, slotOffset, i, quick)
                   : WriteQuickEntries(at, end, data, starts, slotOffset, i, quick);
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
    // The entries the reset left empty.
    return WriteEmptyEntries(at, end, firstSlot_ + lineCount_, emptyUntil_);
}

char* WriteEmptyEntries(char* at, char* end, int first, int until) {
    TextCounter slot(static_cast<unsigned>(std::max(first, 0)));
    for (int s = first; s < until; ++s) {
        const std::size_t entry = 7 + slot.Size();
        if (static_cast<std::size_t>(end - at) < entry)
            return nullptr;
        // The empty value is sent as the byte 1.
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
