#pragma once
// The calls of an invoice upload through the broker: the opening call that asks whether an
// upload may start, the lines in batches of 1001, the last batch and the processing call. What
// the window shows between the calls goes through UploadSteps.

#include "app/InvoiceBatch.h"

#include <optional>
#include <string>

namespace orvek {
class TRPCBroker;
}

namespace orvek::app {

class InvoiceLines;

inline constexpr char kUploadContext[] = "ZRM GUI UPLOAD";
inline constexpr char kUploadProcedure[] = "ZRM UPLOAD";
// A batch is sent when the line just stored got this subscript: 1001 lines a call.
inline constexpr int kLastBatchSlot = 1000;
// After each data call the subscripts "0" to "1002" are set to the empty text.
inline constexpr int kResetEntries = 1003;
inline constexpr int kProcessingTimeLimit = 600; // seconds
inline constexpr char kProcessingEntry[] = "******";

// What the upload shows and lets happen between its steps.
class UploadSteps {
public:
    virtual ~UploadSteps() = default;
    // The first `stored` lines are in batches: told once a batch, just before it is sent.
    virtual void LinesStored(int stored) = 0;
    // The status line Label2, after each batch.
    virtual void ShowStatus(const std::string& text) = 0;
    // Lets the message loop handle what is waiting, after a batch that no full batch follows:
    // the context step before a full batch lets the loop run as its broker is made.
    virtual void Pump() = 0;
};

// Why a file cannot be sent whole, as a line for the message area; nullopt when it can. Checked
// before anything is sent: a zero byte (the sender would cut the text there), an entry text
// longer than the request format counts, or a batch past the request's largest size.
std::optional<std::string> WhyNotSendable(const InvoiceLines& lines);

// The request bytes of one "ZRM UPLOAD" batch whose entries hold the given total of subscript
// and value bytes, `entries` of them, `emptyValues` of those empty.
std::size_t BatchRequestSize(std::size_t entries, std::size_t textBytes, std::size_t emptyValues);

// The entries the list reset leaves empty after those stored over it, written straight into the
// request as the encoder writes empty entries: subscripts `first` to kResetEntries - 1.
class ResetEntries final : public TListWriter {
public:
    void StartAt(int first) { first_ = first; }
    char* WriteEntries(char* at, char* end) const override;

private:
    int first_ = kResetEntries;
};

class TInvoiceUpload {
public:
    TInvoiceUpload(TRPCBroker& broker, const InvoiceLines& lines, UploadSteps& steps);

    // The opening call with the context step: true when the server answered 1. A broker error
    // of the call itself is shown ("BROKER ERROR: ") and counts as a refusal; errors of the
    // connect and sign-on leave.
    bool Open();
    // Why the server did not let the upload start, after Open returned false.
    const std::string& RefusalReason() const { return refusal_; }
    // Every line in batches, then the last batch without a context step. A full batch that
    // fails is sent once more; errors of the repetition and of the last batch leave.
    void SendLines();
    // The processing call, with its own time limit.
    void Process();

    int LineIndex() const { return lineIndex_; }

private:
    void CallUpload();
    // CallUpload with the entries of batch_.
    void CallBatch();

    TRPCBroker& broker_;
    const InvoiceLines& lines_;
    UploadSteps& steps_;
    InvoiceBatch batch_;      // the lines and empty entries that Param[0] holds
    ResetEntries afterReset_; // the processing call's empty entries
    int lineIndex_ = 0;
    int batchSlot_ = 0;
    std::string refusal_;
};

} // namespace orvek::app
