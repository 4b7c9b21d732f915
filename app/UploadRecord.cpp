/*
 * Builds one history entry from an invoice's name and bytes and saves it again as the upload moves
 * on. The stage methods fill in their fields, then pass through Reach, which writes the held-back
 * first stage before the new one. Server and step changes stay in memory until the next stage
 * saves them.
 */
#include "app/UploadRecord.h"

#include "app/AboutCrc.h"
#include "app/InvoiceCheck.h"
#include "app/InvoiceLines.h"

#include <QDateTime>

#include <cstdio>

namespace orvek::app {

namespace {

std::string HistoryTimeOf(const QDateTime& local) {
    // A plain local time prints in ISO form without its offset; the conversion to a fixed offset
    // adds it, as in 09:30:00+02:00.
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate).toStdString();
}

} // namespace

std::string HistoryTime() {
    return HistoryTimeOf(QDateTime::currentDateTime());
}

UploadAttempt DescribeInvoice(const std::string& invoiceName, const InvoiceLines& lines) {
    UploadAttempt a;
    a.invoice = invoiceName;
    a.purchaseOrder = SplitField(SplitField(invoiceName, ".", 1), "$", 1);
    a.integrityValue = InvoiceCheckValue(static_cast<std::int64_t>(lines.Bytes().size()));
    a.lines = lines.Count();
    a.bytes = static_cast<std::int64_t>(lines.Bytes().size());
    const std::string& bytes = lines.Bytes();
    const std::uint32_t crc =
        ~UpdateCrc32(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), ~0u);
    // Eight digits and the terminating null; a CRC of 0x1A2B becomes "00001A2B".
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(crc));
    a.crc32 = hex;
    return a;
}

UploadRecord::UploadRecord(UploadHistory* history, const std::string& invoiceName,
                           const InvoiceLines& lines, FirstStage first)
    : history_(history), attempt_(DescribeInvoice(invoiceName, lines)),
      startedAt_(QDateTime::currentMSecsSinceEpoch()) {
    attempt_.outcome = outcome::kStarted;
    // A copy, so that a server or step set before a delayed write does not show in the first
    // stage.
    started_ = attempt_;
    if (first == FirstStage::Now)
        WriteStarted();
}

UploadRecord::~UploadRecord() {
    // A delayed first stage is still written when the upload reached no other.
    WriteStarted();
}

void UploadRecord::WriteStarted() {
    if (!started_)
        return;
    UploadAttempt first = std::move(*started_);
    // Emptied before the save, so a repeated call writes nothing.
    started_.reset();
    // The local time of the start, put in words only now: that costs the time zone's look-up.
    first.started = HistoryTimeOf(QDateTime::fromMSecsSinceEpoch(startedAt_));
    attempt_.started = first.started;
    if (history_ != nullptr)
        history_->Save(first);
    // Later saves carry the id that the first one left in its row.
    attempt_.id = first.id;
}

void UploadRecord::Reach(const char* stage, bool final) {
    WriteStarted();
    attempt_.outcome = stage;
    if (final)
        attempt_.ended = HistoryTime();
    if (history_ != nullptr)
        history_->Save(attempt_);
}

void UploadRecord::SetServer(const std::string& host, int port) {
    attempt_.host = host;
    attempt_.port = port;
}

void UploadRecord::Refused(const std::string& reason) {
    attempt_.detail = reason;
    Reach(outcome::kRefused, true);
}

void UploadRecord::Sending(const std::string& userNumber, const std::string& userName) {
    attempt_.userNumber = userNumber;
    attempt_.userName = userName;
    Reach(outcome::kSending, false);
}

void UploadRecord::Transferred(const std::string& archivePath, const std::string& note) {
    attempt_.archivePath = archivePath;
    attempt_.detail = note;
    Reach(outcome::kTransferred, false);
}

void UploadRecord::Processed() {
    // Other stages keep the step, which tells where a failure stopped.
    attempt_.step.clear();
    Reach(outcome::kProcessed, true);
}

void UploadRecord::ProcessingFailed(const std::string& error) {
    // The note from Transferred is kept behind the error: "timeout" with the note "no copy" gives
    // "timeout (no copy)".
    attempt_.detail = attempt_.detail.empty() ? error : error + " (" + attempt_.detail + ")";
    Reach(outcome::kProcessingFailed, true);
}

void UploadRecord::Failed(const std::string& error) {
    attempt_.detail = error;
    Reach(outcome::kFailed, true);
}

void UploadRecord::NotSentAgain(const std::string& archivePath) {
    attempt_.archivePath = archivePath;
    Reach(outcome::kNotSentAgain, true);
}

} // namespace orvek::app
