/*
 * Stores the parameters of a call and finds a list parameter's values by subscript. TParams
 * creates records on first access, and each record holds a TMult that keeps its entries in
 * insertion order. A TMult starts out counting, where a subscript such as "7" is its own position,
 * and the first subscript out of sequence makes it build a hash index that serves lookups until
 * Clear. Clearing resets sizes but keeps entry memory, which TParams::Clear passes on through
 * spare_ to records made later. Records marked secret are wiped before their memory is passed on
 * or freed.
 */
#include "broker/params/Params.h"

#include "platform/Errors.h"
#include "platform/SecretText.h"
#include "platform/Text.h"
#include "platform/TextList.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <new>

namespace orvek {

namespace {

constexpr std::size_t kMaxCount = std::numeric_limits<std::uint16_t>::max();
// Clear keeps the memory of this many stores for the next records.
constexpr std::size_t kSpareStores = 4;

// 65,535 passes; 65,536 raises, since the cast would otherwise turn it into 0.
std::uint16_t CheckedCount(std::size_t n) {
    if (n > kMaxCount)
        throw ERangeError("Range check error");
    return static_cast<std::uint16_t>(n);
}

} // namespace

// ---- TMult ------------------------------------------------------------------------------------

namespace {

// Upper-case of every byte, so that the index folds case with the same rule as SameText.
const std::array<unsigned char, 256>& FoldTable() {
    static const std::array<unsigned char, 256> table = [] {
        std::array<unsigned char, 256> t{};
        // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop
        // would not end.
        for (int b = 0; b < 256; ++b)
            t[static_cast<std::size_t>(b)] =
                static_cast<unsigned char>(UpperChar(static_cast<char>(b)));
        return t;
    }();
    return table;
}

// No byte but a digit folds onto a digit: then a subscript of digits matches only itself, and a
// store of counting numbers can be searched by the number alone.
bool DigitsFoldAlone() {
    static const bool alone = [] {
        const auto& fold = FoldTable();
        for (int b = 0; b < 256; ++b) {
            const bool digit = b >= '0' && b <= '9';
            const unsigned char to = fold[static_cast<std::size_t>(b)];
            // Two things are checked: a byte is a digit exactly when its folded form is one, and a
            // digit folds to itself.
            if ((to >= '0' && to <= '9') != digit || (digit && to != b))
                return false;
        }
        return true;
    }();
    return alone;
}

// Larger than any store can be, so callers' tests n < size_ and n == size_ both fail for it
// without a separate check.
constexpr std::size_t kNotCounting = std::numeric_limits<std::size_t>::max();

// The number a subscript in counting form stands for ("0", or digits without a leading zero),
// or kNotCounting.
std::size_t CountingNumber(std::string_view subscript) {
    // "0" and "42" count, while "007" does not: it is a different subscript from "7" and must not
    // land on position 7. The limit of 18 digits keeps the sum below from overflowing a 64-bit
    // size_t.
    if (subscript.empty() || subscript.size() > 18 || (subscript[0] == '0' && subscript.size() > 1))
        return kNotCounting;
    std::size_t n = 0;
    for (const char c : subscript) {
        if (c < '0' || c > '9')
            return kNotCounting;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    return n;
}

// Must fold exactly as HashOf does; otherwise two spellings of one subscript could compare equal
// yet be searched for in different places.
bool SameFolded(std::string_view a, std::string_view b,
                const std::array<unsigned char, 256>& fold) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold[static_cast<unsigned char>(a[i])] != fold[static_cast<unsigned char>(b[i])])
            return false;
    return true;
}

// A power of two, and growth only doubles it, so size - 1 works as a bit mask: 16 slots give mask
// 15.
constexpr std::size_t kFirstIndexSize = 16;
// Clear keeps at most this many entries for their memory (an upload batch takes 1003).
constexpr std::size_t kKeptEntries = 4096;

} // namespace

std::uint32_t TMult::HashOf(std::string_view subscript) {
    // FNV-1a over the folded bytes, then mixed so that the low bits spread well.
    const auto& fold = FoldTable();
    std::uint32_t h = 2166136261u;
    for (const char c : subscript) {
        h ^= fold[static_cast<unsigned char>(c)];
        h *= 16777619u;
    }
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    return h;
}

// While counting there is no index to search, and any subscript that is not a number below size_
// is known to be absent.
std::ptrdiff_t TMult::Find(std::string_view subscript) const {
    if (counting_) {
        const std::size_t n = CountingNumber(subscript);
        return n < size_ ? static_cast<std::ptrdiff_t>(n) : -1;
    }
    return FindIndexed(subscript, HashOf(subscript));
}

// Linear probing from the hash's low bits, wrapping at the end: in 16 slots, a search starting at
// 15 goes on at 0. The first free slot proves the subscript absent. The loop ends because the
// index is at most half full, so a free slot exists. Entries are not removed singly, so no gap can
// cut a probe chain.
std::ptrdiff_t TMult::FindIndexed(std::string_view subscript, std::uint32_t hash) const {
    // A store that has been cleared and is not counting has no slots yet, and the mask below would
    // be meaningless.
    if (index_.empty())
        return -1;
    const auto& fold = FoldTable();
    const std::size_t mask = index_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const IndexSlot& slot = index_[i];
        if (slot.entry == 0)
            return -1;
        // The stored hash screens out most other entries cheaply; equal hashes can still belong to
        // different subscripts, so the text decides.
        if (slot.hash == hash) {
            const std::size_t at = slot.entry - 1;
            if (SameFolded(entries_[at].Subscript, subscript, fold))
                return static_cast<std::ptrdiff_t>(at);
        }
    }
}

// The caller makes sure that the subscript is absent and a slot is free; neither is checked here.
void TMult::AddToIndex(std::vector<IndexSlot>& index, std::uint32_t hash, std::size_t entry) {
    const std::size_t mask = index.size() - 1;
    std::size_t i = hash & mask;
    while (index[i].entry != 0)
        i = (i + 1) & mask;
    index[i] = IndexSlot{hash, static_cast<std::uint32_t>(entry + 1)};
}

void TMult::GrowIndex() {
    // Built aside and swapped in, so a failed allocation leaves the index as it was.
    std::vector<IndexSlot> grown(index_.empty() ? kFirstIndexSize : index_.size() * 2,
                                 IndexSlot{0, 0});
    // The stored hashes are reused, so no subscript is read again.
    for (const IndexSlot& slot : index_)
        if (slot.entry != 0)
            AddToIndex(grown, slot.hash, slot.entry - 1);
    index_.swap(grown);
}

void TMult::BuildIndex() {
    std::size_t size = kFirstIndexSize;
    // Leaves room for the entry about to be added at no more than half full: 20 entries need 42
    // slots, so 16 doubles to 32 and then 64.
    while (size < (size_ + 1) * 2)
        size *= 2;
    std::vector<IndexSlot> index(size, IndexSlot{0, 0});
    for (std::size_t i = 0; i < size_; ++i)
        AddToIndex(index, HashOf(entries_[i].Subscript), i);
    index_.swap(index);
    // Changed only after the index is complete, so a failed allocation leaves a counting store
    // that still works.
    counting_ = false;
}

// Reuses a kept entry behind size_ when there is one. size_ grows last, so a failed text copy adds
// no entry.
TMultEntry& TMult::Append(std::string_view subscript) {
    if (size_ == entries_.size())
        entries_.emplace_back();
    TMultEntry& entry = entries_[size_];
    // The subscript written here may not be its position, so the promise of numbered_ is cut back
    // before the text is touched. With "0", "1", "2" kept and size_ 0, storing "A" lowers
    // numbered_ from 3 to 0.
    if (numbered_ > size_)
        numbered_ = size_;
    entry.Subscript.assign(subscript.data(), subscript.size());
    entry.Value.clear();
    ++size_;
    return entry;
}

TMultEntry& TMult::AppendNumbered() {
    // The kept entry already bears the right subscript. After 1003 numbered entries and a Clear,
    // the next 1003 pass through here and only have their values emptied.
    if (size_ < numbered_) {
        TMultEntry& entry = entries_[size_++];
        entry.Value.clear();
        return entry;
    }
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, size_);
    (void)ec;
    TMultEntry& entry = Append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    // Append has already raised size_, so this takes in the new entry.
    numbered_ = size_;
    return entry;
}

TMult::TMult() : counting_(DigitsFoldAlone()) {}

TMult::TMult(TParamRecord* owner, std::string name)
    : owner_(owner), name_(std::move(name)), counting_(DigitsFoldAlone()) {}

const std::string& TMult::Item(std::string_view subscript) const {
    const std::ptrdiff_t at = Find(subscript);
    if (at < 0)
        throw Exception(MissingSubscriptMessage(subscript));
    return entries_[static_cast<std::size_t>(at)].Value;
}

// With "0" and "1" stored in a counting store, "1" gives the existing entry, "2" appends, and "5"
// or "X" builds the index first. The reference returned holds only until entries are next added or
// cleared, since the vector may move them.
std::string& TMult::ValueFor(std::string_view subscript) {
    if (counting_) {
        const std::size_t n = CountingNumber(subscript);
        if (n < size_)
            return entries_[n].Value;
        if (n == size_)
            return AppendNumbered().Value;
        BuildIndex();
    }
    const std::uint32_t hash = HashOf(subscript);
    if (const std::ptrdiff_t at = FindIndexed(subscript, hash); at >= 0)
        return entries_[static_cast<std::size_t>(at)].Value;
    // Grown before the entry is appended, so that a failed allocation cannot leave an entry the
    // index does not know. With 16 slots the eighth entry still fits; the ninth (18 > 16) doubles
    // them.
    if ((size_ + 1) * 2 > index_.size())
        GrowIndex();
    TMultEntry& entry = Append(subscript);
    AddToIndex(index_, hash, size_ - 1);
    return entry.Value;
}

std::string& TMult::ValueForNewNumber(std::size_t number) {
    if (counting_ && number == size_)
        return AppendNumbered().Value;
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
    (void)ec;
    return ValueFor(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void TMult::EmptyNumbers(std::size_t count) {
    if (!counting_) {
        for (std::size_t i = 0; i < count; ++i)
            ValueForNumber(i).clear();
        return;
    }
    // Entries at or past count are left as they are. With 2 entries and count 5, "0" and "1" are
    // emptied here and "2" to "4" appended below.
    for (std::size_t i = 0; i < size_ && i < count; ++i)
        entries_[i].Value.clear();
    if (count > entries_.capacity())
        entries_.reserve(count);
    while (size_ < count)
        AppendNumbered();
}

void TMult::SetItem(std::string_view subscript, std::string value) {
    ValueFor(subscript) = std::move(value);
}

std::uint16_t TMult::Count() const {
    return CheckedCount(size_);
}

std::string TMult::FirstSubscript() const {
    return size_ == 0 ? std::string() : entries_.front().Subscript;
}

std::string TMult::LastSubscript() const {
    return size_ == 0 ? std::string() : entries_[size_ - 1].Subscript;
}

// An empty subscript means "start from an end" and is not looked up. With "A", "B", "C" stored,
// "B" gives "C" forward and "A" backward, and "C" forward gives the empty text.
std::string TMult::NextSubscript(std::string_view subscript, int direction) const {
    if (subscript.empty())
        return direction > 0 ? FirstSubscript() : LastSubscript();
    const int p = IndexOfSubscript(subscript);
    if (p < 0)
        return {};
    const auto pos = static_cast<std::size_t>(p);
    if (pos + 1 < size_ && direction > 0)
        return entries_[pos + 1].Subscript;
    if (pos > 0 && direction < 0)
        return entries_[pos - 1].Subscript;
    return {};
}

int TMult::IndexOfSubscript(std::string_view subscript) const {
    return static_cast<int>(Find(subscript));
}

// Kept entries still hold their old text until they are reused; Wipe is the call that overwrites
// it.
void TMult::Clear() {
    size_ = 0;
    if (entries_.size() > kKeptEntries)
        entries_.resize(kKeptEntries);
    if (numbered_ > entries_.size())
        numbered_ = entries_.size();
    // An empty store is counting again, even if the previous entries needed an index.
    counting_ = DigitsFoldAlone();
    index_.clear();
}

void TMult::Wipe() {
    // Walks entries_ to its end, not just to size_, because kept entries may hold text from
    // earlier use.
    for (TMultEntry& entry : entries_) {
        WipeText(entry.Subscript);
        WipeText(entry.Value);
    }
    Clear();
    numbered_ = 0; // the kept subscripts are wiped too
}

// numbered_ travels with the entries because it describes their subscripts, and is reset here for
// the same reason.
TMult::Memory TMult::TakeMemory() {
    Clear();
    Memory memory{std::move(entries_), numbered_};
    entries_.clear();
    numbered_ = 0;
    return memory;
}

// A store that already has entries ignores the offer, as taking it would replace them.
void TMult::AdoptMemory(Memory&& memory) {
    if (size_ != 0)
        return;
    entries_ = std::move(memory.entries);
    numbered_ = std::min(memory.numbered, entries_.size());
}

void TMult::Assign(const TMult& source) {
    if (&source == this)
        return; // clearing first would lose every entry
    Clear();
    entries_.reserve(source.size_);
    try {
        for (const TMultEntry& entry : source.Entries())
            SetItem(entry.Subscript, entry.Value);
    } catch (const std::exception&) {
        // A failed copy ends quietly; the entries copied so far stay.
    }
}

void TMult::Assign(const TextList& lines) {
    Clear();
    entries_.reserve(static_cast<std::size_t>(lines.Count()));
    for (int i = 0; i < lines.Count(); ++i)
        SetItem(std::to_string(i), lines[i]);
}

void TMult::SetValueAt(std::size_t index, std::string value) {
    // Checked against size_, because kept entries lie behind it in the vector.
    if (index >= size_)
        throw EListIndexError("List index out of bounds (" + std::to_string(index) + ")");
    entries_[index].Value = std::move(value);
}

// Builds the short text first and adds the prefix only when the whole chain of owners is known.
// For subscript X in parameter 2 of a broker named B1, the first line reads "B1.Param[2].Mult[X]".
std::string TMult::MissingSubscriptMessage(std::string_view subscript) const {
    std::string text = name_.empty() ? std::string("TMult_instance") : name_;
    text += '[';
    text += subscript;
    text += "]\r\nis undefined";
    try {
        if (owner_ == nullptr)
            return text;
        const TParams* list = owner_->Owner();
        if (list == nullptr || list->Owner() == nullptr)
            return text;
        const int i = list->IndexOf(owner_);
        if (i < 0)
            return text;
        std::string broker = list->Owner()->ComponentName();
        if (broker.empty())
            broker = "TRPCBroker_instance";
        // If building the prefix fails, the handler returns the short text, so the caller still
        // reports the missing subscript.
        return broker + ".Param[" + std::to_string(i) + "]." + text;
    } catch (...) {
        return text;
    }
}

// ---- TParamRecord -----------------------------------------------------------------------------

TParamRecord::TParamRecord(TParams* owner) : Mult(this, "Mult"), owner_(owner) {}

TParamRecord::~TParamRecord() {
    if (secret_)
        Wipe();
}

void TParamRecord::SetSecretValue(std::string_view secret) {
    // Marked before the text is stored, so the destructor wipes the record even if the append
    // fails. Wiping first also means that a buffer outgrown by the append no longer holds the old
    // value.
    secret_ = true;
    WipeText(Value);
    Value.append(secret);
}

void TParamRecord::Wipe() {
    WipeText(Value);
    Mult.Wipe();
    secret_ = false;
}

// ---- TParams ----------------------------------------------------------------------------------

TParams::TParams(TParamsOwner* owner) : owner_(owner) {}

TParams::~TParams() = default;

// Slots skipped over stay null until they are read: index 3 on an empty list makes four slots but
// one record.
TParamRecord& TParams::Create(int index) {
    if (index < 0)
        throw EListIndexError("List index out of bounds (" + std::to_string(index) + ")");
    const auto i = static_cast<std::size_t>(index);
    if (i >= slots_.size())
        slots_.resize(i + 1);
    if (!slots_[i]) {
        auto record = std::make_unique<TParamRecord>(this);
        if (!spare_.empty()) {
            record->Mult.AdoptMemory(std::move(spare_.back()));
            spare_.pop_back();
        }
        slots_[i] = std::move(record);
    }
    return *slots_[i];
}

std::uint16_t TParams::Count() const {
    return CheckedCount(slots_.size());
}

const TParamRecord* TParams::Peek(std::size_t index) const {
    return index < slots_.size() ? slots_[index].get() : nullptr;
}

// Gathers memory from at most kSpareStores stores in total, then destroys the records. A marked
// record passed over by the loop is wiped by its destructor.
void TParams::Clear() {
    for (std::unique_ptr<TParamRecord>& slot : slots_) {
        if (!slot || slot->Mult.Empty() || spare_.size() >= kSpareStores)
            continue;
        // Must come before TakeMemory, which empties the store without overwriting it; the old
        // secret would otherwise move into another record.
        if (slot->HoldsSecret())
            slot->Wipe();
        try {
            spare_.push_back(slot->Mult.TakeMemory());
        } catch (const std::bad_alloc&) {
            // Not kept: the memory goes with the record.
        }
    }
    slots_.clear();
}

void TParams::Assign(const TParams& source) {
    if (&source == this)
        return; // clearing first would lose every parameter
    Clear();
    const int n = source.Count();
    for (int i = 0; i < n; ++i) {
        // Indexing creates the record, so slots that are null in the source become real, undefined
        // parameters here.
        TParamRecord& target = (*this)[i];
        // A slot never read in the source stands for a fresh record: undefined and empty.
        if (const TParamRecord* from = source.Peek(static_cast<std::size_t>(i))) {
            // The mark goes on before the value, so a copy that fails midway is still wiped when
            // the record goes.
            if (from->HoldsSecret())
                target.MarkSecret();
            target.Value = from->Value;
            target.Kind = from->Kind;
            // Both records now point to the same writer, which must outlive the calls that send
            // either of them.
            target.ListWriter = from->ListWriter;
            target.Mult.Assign(from->Mult);
        }
    }
}

bool TParams::HoldsSecret() const {
    for (const auto& slot : slots_)
        if (slot && slot->HoldsSecret())
            return true;
    return false;
}

// Compares addresses, not contents: two records with equal values are still different parameters.
int TParams::IndexOf(const TParamRecord* record) const {
    for (std::size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].get() == record)
            return static_cast<int>(i);
    return -1;
}

} // namespace orvek
