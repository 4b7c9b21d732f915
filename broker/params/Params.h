#pragma once
// The parameters of a remote procedure call: the list (TParams), one parameter (TParamRecord)
// and the ordered subscript store that a list parameter sends (TMult). Plain C++: the wire layer
// encodes these, and it carries no Qt.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

class TextList;
class TParams;
class TParamRecord;

enum TParamKind : std::uint8_t {
    pkLiteral = 0,
    pkReference = 1,
    pkList = 2,
    pkUndefined = 3,
};

// Whoever owns a parameter list and has a name for error messages: the broker component.
// The broker lives in a layer above this one, so the list reaches it only through this face.
class TParamsOwner {
public:
    virtual ~TParamsOwner() = default;
    // The component's name; empty when it has none.
    virtual std::string ComponentName() const = 0;
};

// One entry of a subscript store.
struct TMultEntry {
    std::string Subscript;
    std::string Value;
};

// An ordered subscript-to-value store. Entries keep the order in which their subscripts were
// first stored; subscripts are unique without regard to case and keep their first spelling.
// An upload stores about a thousand subscripts per call, "0", "1", "2" and so on, and clears
// the store after each call, so the store is made for that:
// - While the subscripts are exactly the counting numbers in order, a decimal subscript is its
//   own position and no lookup is needed. The first other subscript builds an index beside the
//   entries that keeps every lookup constant-time.
// - Clear keeps the entries' memory, and the next entries reuse it.
class TMult {
public:
    // A free-standing store: no name, no owner.
    TMult();
    // A store that belongs to a parameter record and bears a name ("Mult").
    TMult(TParamRecord* owner, std::string name);
    TMult(const TMult&) = delete;
    TMult& operator=(const TMult&) = delete;

    // Writes and reads through mult["KEY"]; reading an absent subscript raises.
    class ItemRef {
    public:
        ItemRef& operator=(std::string value) {
            mult_.SetItem(subscript_, std::move(value));
            return *this;
        }
        ItemRef(const ItemRef&) = default;
        ItemRef& operator=(const ItemRef& other) { return *this = other.Value(); }
        const std::string& Value() const { return mult_.Item(subscript_); }
        operator const std::string&() const { return Value(); }
        friend bool operator==(const ItemRef& a, std::string_view b) { return a.Value() == b; }

    private:
        friend class TMult;
        ItemRef(TMult& mult, std::string_view subscript) : mult_(mult), subscript_(subscript) {}
        TMult& mult_;
        std::string subscript_;
    };

    ItemRef operator[](std::string_view subscript) { return ItemRef(*this, subscript); }
    const std::string& operator[](std::string_view subscript) const { return Item(subscript); }

    // The value stored under the subscript. An absent subscript raises Exception
    // "<Name>[<subscript>]" CR LF "is undefined", prefixed with the owning broker and parameter
    // when there are such owners.
    const std::string& Item(std::string_view subscript) const;
    // Replaces the value of the existing entry, or appends a new entry at the end.
    void SetItem(std::string_view subscript, std::string value);
    // The value of the entry, for writing in place; a new entry with an empty value is appended
    // at the end when the subscript is absent.
    std::string& ValueFor(std::string_view subscript);
    // ValueFor the subscript that is the number written in decimal ("0", "1", ... "1002").
    std::string& ValueForNumber(std::size_t number) {
        if (counting_ && number < size_)
            return entries_[number].Value;
        return ValueForNewNumber(number);
    }

    // Sets the subscripts "0" to count - 1 to the empty text, in that order: ValueForNumber(i)
    // cleared for each i, without a lookup while the store is counting.
    void EmptyNumbers(std::size_t count);

    // Number of entries; ERangeError past 65,535.
    std::uint16_t Count() const;
    // Number of entries, unchecked.
    std::size_t Size() const { return size_; }
    bool Empty() const { return size_ == 0; }

    std::string FirstSubscript() const;
    std::string LastSubscript() const;
    // The neighbouring subscript in the given direction (> 0 forward, < 0 backward); the empty
    // text at either end, for direction 0 and for an absent subscript. From the empty text:
    // the first subscript going forward, the last otherwise.
    std::string NextSubscript(std::string_view subscript, int direction) const;
    // Position from 0, or -1 when absent.
    int IndexOfSubscript(std::string_view subscript) const;

    void Clear();
    // Overwrites every subscript and value, then empties the store.
    void Wipe();
    // Replaces all entries by a copy of the source's, in order.
    void Assign(const TMult& source);
    // Replaces all entries by the lines, under the subscripts "0", "1", "2", ...
    void Assign(const TextList& lines);

    // The entries in order, for readers that walk the whole store (the request encoder).
    std::span<const TMultEntry> Entries() const { return {entries_.data(), size_}; }
    // Replaces the value of the entry at a position (0 <= index < Size()).
    void SetValueAt(std::size_t index, std::string value);

    const std::string& Name() const { return name_; }
    TParamRecord* Owner() const { return owner_; }

    // The memory of a store's entries, handed from a store that goes to a new one.
    struct Memory {
        std::vector<TMultEntry> entries;
        std::size_t numbered = 0;
    };
    // Empties the store and takes its memory away.
    Memory TakeMemory();
    // An empty store takes the memory over.
    void AdoptMemory(Memory&& memory);

private:
    // One slot of the open-addressing index: the subscript's case-folded hash and its entry's
    // position plus one (0 marks a free slot).
    struct IndexSlot {
        std::uint32_t hash;
        std::uint32_t entry;
    };

    std::string& ValueForNewNumber(std::size_t number);
    static std::uint32_t HashOf(std::string_view subscript);
    // Position of the entry, or -1.
    std::ptrdiff_t Find(std::string_view subscript) const;
    std::ptrdiff_t FindIndexed(std::string_view subscript, std::uint32_t hash) const;
    // Appends an entry (the subscript known to be absent) and returns it.
    TMultEntry& Append(std::string_view subscript);
    // Appends the entry whose subscript is its position in decimal (the store counting).
    TMultEntry& AppendNumbered();
    static void AddToIndex(std::vector<IndexSlot>& index, std::uint32_t hash, std::size_t entry);
    void GrowIndex();
    // Leaves the counting order: the index of every entry is built.
    void BuildIndex();
    std::string MissingSubscriptMessage(std::string_view subscript) const;

    TParamRecord* owner_ = nullptr;
    std::string name_;
    // The first size_ are the store's entries; those after them are kept for their memory.
    std::vector<TMultEntry> entries_;
    std::size_t size_ = 0;
    // The first numbered_ entries, those kept included, have their position in decimal as
    // their subscript: appending in counting order writes no subscript there.
    std::size_t numbered_ = 0;
    // The subscripts are "0", "1", ... up to size_ - 1, in order; the index is not used.
    bool counting_ = true;
    std::vector<IndexSlot> index_; // size a power of two, at most half full
};

// Entries of a list parameter that their owner writes straight into the request instead of
// storing them in Mult: an upload's batch, written from the file's bytes. They follow Mult's
// entries, each as the request carries an entry: the subscript's length in 3 digits, the
// subscript, the value's length in 3 digits, the value (an empty value as "001" and the byte 1).
// The writer is not owned; it must outlive every call that sends the record.
class TListWriter {
public:
    virtual ~TListWriter() = default;
    // Writes the entries from `at`, never at or past `end`; returns where they end, or nullptr
    // when they do not fit before `end`, a subscript or value is longer than 999 bytes, or a
    // text holds the byte 0 (the encoder does not look at what a writer wrote).
    virtual char* WriteEntries(char* at, char* end) const = 0;
};

// One parameter of a call. Created only by indexed access of a TParams, which owns it.
// A record marked as holding a secret (a scrambled code, a token) wipes its value and its store
// when it is wiped or goes, its copies carry the mark, and the request that sends it is wiped
// after the exchange. Only marked records pay for that: the upload's lists are not marked.
class TParamRecord {
public:
    explicit TParamRecord(TParams* owner);
    ~TParamRecord();
    TParamRecord(const TParamRecord&) = delete;
    TParamRecord& operator=(const TParamRecord&) = delete;

    TMult Mult;
    // A marked record's value is best replaced through SetSecretValue: an assignment that grows
    // the text frees the old buffer unwiped.
    std::string Value;
    TParamKind Kind = pkUndefined;
    // For a list: entries written after Mult's by their owner (nullptr: none).
    const TListWriter* ListWriter = nullptr;

    TParams* Owner() const { return owner_; }

    // Marks the record and puts the secret into Value, the bytes Value held wiped first.
    void SetSecretValue(std::string_view secret);
    void MarkSecret() { secret_ = true; }
    bool HoldsSecret() const { return secret_; }
    // Overwrites the value and the store, empties them and drops the mark.
    void Wipe();

private:
    TParams* owner_;
    bool secret_ = false;
};

// The ordered parameter list of a call, indexed from 0. Reading an index creates the parameter
// (and every slot before it), so the list never hands out an empty slot. Clear keeps the memory
// of the records' stores for the records made next, so that a list filled and cleared for every
// call does not allocate its entries anew.
class TParams {
public:
    explicit TParams(TParamsOwner* owner = nullptr);
    ~TParams();
    TParams(const TParams&) = delete;
    TParams& operator=(const TParams&) = delete;

    // The parameter at the index, created when needed; EListIndexError for a negative index.
    TParamRecord& operator[](int index) {
        const auto i = static_cast<std::size_t>(index);
        if (index >= 0 && i < slots_.size() && slots_[i])
            return *slots_[i];
        return Create(index);
    }
    // Number of slots; ERangeError past 65,535.
    std::uint16_t Count() const;
    // Number of slots, unchecked.
    std::size_t Size() const { return slots_.size(); }
    // The record in a slot, or nullptr when the slot has not been read yet (or is out of range).
    // Reads nothing into being, for readers that must not change the list.
    const TParamRecord* Peek(std::size_t index) const;

    // Drops every parameter; the marked ones are wiped as they go.
    void Clear();
    // Replaces all parameters by copies of the source's (kind, value, every store entry and the
    // secret mark).
    void Assign(const TParams& source);
    // True when a record of the list is marked as holding a secret.
    bool HoldsSecret() const;

    // Position of a record of this list, or -1.
    int IndexOf(const TParamRecord* record) const;

    TParamsOwner* Owner() const { return owner_; }
    void SetOwner(TParamsOwner* owner) { owner_ = owner; }

private:
    TParamRecord& Create(int index);

    TParamsOwner* owner_;
    std::vector<std::unique_ptr<TParamRecord>> slots_;
    std::vector<TMult::Memory> spare_;
};

} // namespace orvek
