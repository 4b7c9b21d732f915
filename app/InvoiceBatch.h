#pragma once
// The list entries of one upload batch, written straight from the invoice's bytes into the
// request: what Param[0] would hold after its lines were stored one by one (the lines' entry
// texts under their subscripts, then the empty entries the list reset left), byte for byte as
// the encoder writes such entries, without a copy of any line in the parameter.

#include "broker/params/Params.h"

namespace orvek::app {

class InvoiceLines;

// The entries under the subscripts `first` to `until` - 1, each empty, as the encoder writes
// them; nullptr when they do not fit before `end`, which nothing is written at or past.
char* WriteEmptyEntries(char* at, char* end, int first, int until);

class InvoiceBatch final : public TListWriter {
public:
    explicit InvoiceBatch(const InvoiceLines& lines) : lines_(lines) {}

    // An empty list, as the broker leaves it after a call: the next line goes under `slot`.
    void StartEmpty(int slot, int nextLine);
    // The list after the reset, subscripts "0" to `entries` - 1 empty: the next line goes under
    // "0", over the empty entry there.
    void StartAfterReset(int entries, int nextLine);
    // The next line, stored under the next subscript.
    void AddLine() { ++lineCount_; }

    int FirstSlot() const { return firstSlot_; }
    int LineCount() const { return lineCount_; }

    char* WriteEntries(char* at, char* end) const override;

    // Whether the processor has the wider moves (AVX2) the writer takes where it can; a test
    // turns them off to check the narrower way on the same cases.
    static bool HasWideCopies();
    void UseWideCopies(bool wide) { wide_ = wide && HasWideCopies(); }

private:
    const InvoiceLines& lines_;
    int firstSlot_ = 0;  // the subscript of the first entry
    int firstLine_ = 0;  // the line under it
    int lineCount_ = 0;  // lines under firstSlot_ onwards
    int emptyUntil_ = 0; // the empty entries after the lines reach up to this subscript
    bool wide_ = HasWideCopies();
};

} // namespace orvek::app
