#pragma once
// One upload attempt as it goes: each stage it reaches is written to the history at once. The
// history may be missing (nullptr) or fail to write; the upload goes on either way.

#include "app/UploadHistory.h"

#include <cstdint>
#include <optional>
#include <string>

namespace orvek::app {

class InvoiceLines;

// The invoice's name pieces and checksum that the history keeps, from its name and its bytes.
UploadAttempt DescribeInvoice(const std::string& invoiceName, const InvoiceLines& lines);

// Local time with its offset, as the history stores times.
std::string HistoryTime();

class UploadRecord {
public:
    // Writes the attempt's first stage, "started": now, or with `Later` (so that a window need not
    // wait for the history's open) as it stands now, at WriteStarted, before any later stage, or
    // at the end of the record, whichever comes first.
    enum class FirstStage { Now, Later };
    UploadRecord(UploadHistory* history, const std::string& invoiceName, const InvoiceLines& lines,
                 FirstStage first = FirstStage::Now);
    ~UploadRecord();
    UploadRecord(const UploadRecord&) = delete;
    UploadRecord& operator=(const UploadRecord&) = delete;

    const UploadAttempt& Attempt() const { return attempt_; }

    // Where a failure now would have stopped ("server choice", "sign-on", ...); not written.
    void SetStep(const std::string& step) { attempt_.step = step; }
    const std::string& Step() const { return attempt_.step; }
    void SetServer(const std::string& host, int port);

    // The stages.
    void Refused(const std::string& reason);
    void Sending(const std::string& userNumber, const std::string& userName);
    void Transferred(const std::string& archivePath, const std::string& note);
    void Processed();
    void ProcessingFailed(const std::string& error);
    void Failed(const std::string& error);
    void NotSentAgain(const std::string& archivePath);

    // Writes a first stage that is held back; nothing once it is written.
    void WriteStarted();

private:
    void Reach(const char* stage, bool final);

    UploadHistory* history_;
    UploadAttempt attempt_;
    std::int64_t startedAt_;               // milliseconds since the epoch
    std::optional<UploadAttempt> started_; // the first stage, until it is written
};

} // namespace orvek::app
