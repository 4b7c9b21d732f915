#include "app/InvoiceUpload.h"

#include "app/InvoiceLines.h"
#include "broker/core/RPCBroker.h"
#include "broker/params/Params.h"
#include "broker/wire/BrokerError.h"
#include "broker/wire/Request.h"
#include "platform/Errors.h"
#include "platform/Ui.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvek::app {

namespace {

constexpr std::size_t kLargestEntryText = 999;
constexpr std::size_t kLargestMessage = 99999;
// Each list entry goes as a 3-digit length and the subscript, a 3-digit length and the value
// (an empty value as one byte).
constexpr std::size_t kEntryFraming = 6;

std::size_t DigitsOf(int n) {
    std::size_t d = 1;
    for (; n >= 10; n /= 10)
        ++d;
    return d;
}

std::string Kept() {
    return " Nothing uploaded; the file has been kept.";
}

// Whether the file's spans (each line with its line break) show at once that no entry and no
// batch passes the request's limits: an entry is at most the longest span and the line's
// digits, a batch at most its lines' spans and, per entry, the widest framing and digits. Most
// invoices pass so; the others are looked at line by line.
bool FitsEveryBatch(const InvoiceLines& lines) {
    const std::vector<std::uint32_t>& starts = lines.Starts();
    const std::size_t n = starts.size();
    if (n == 0)
        return true;
    const std::size_t size = lines.Bytes().size();
    const std::size_t lineDigits = DigitsOf(static_cast<int>(n - 1));
    // The widest span an entry may come from, the spans compared four at a time.
    const std::uint32_t widest = static_cast<std::uint32_t>(kLargestEntryText - lineDigits - 1);
    if (size - starts[n - 1] > widest)
        return false;
    const std::uint32_t* const at = starts.data();
    std::size_t i = 0;
    unsigned wider = 0;
#if defined(__SSE2__)
    // Unsigned comparison through signed lanes: both sides moved by 2^31.
    const __m128i bias = _mm_set1_epi32(static_cast<int>(0x80000000u));
    const __m128i limit = _mm_xor_si128(_mm_set1_epi32(static_cast<int>(widest)), bias);
    __m128i over = _mm_setzero_si128();
    for (; i + 5 <= n; i += 4) {
        const __m128i from = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i));
        const __m128i to = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i + 1));
        const __m128i span = _mm_xor_si128(_mm_sub_epi32(to, from), bias);
        over = _mm_or_si128(over, _mm_cmpgt_epi32(span, limit));
    }
    wider = static_cast<unsigned>(_mm_movemask_epi8(over));
#endif
    for (; i + 1 < n; ++i)
        wider |= static_cast<unsigned>(at[i + 1] - at[i] > widest);
    if (wider != 0)
        return false;
    constexpr std::size_t kBatch = kLastBatchSlot + 1;
    constexpr std::size_t kSlotDigits = 4; // "1002" at the most
    for (std::size_t first = 0; first < n; first += kBatch) {
        const std::size_t next = std::min(n, first + kBatch);
        const std::size_t spans = (next < n ? std::size_t{starts[next]} : size) - starts[first];
        const std::size_t bound = BatchRequestSize(
            kResetEntries, spans + kResetEntries * (kSlotDigits + lineDigits + 1), kResetEntries);
        if (bound > kLargestMessage + 5)
            return false;
    }
    return true;
}

} // namespace

std::size_t BatchRequestSize(std::size_t entries, std::size_t textBytes, std::size_t emptyValues) {
    static const std::size_t emptyList = [] {
        TParams params;
        params[0].Kind = pkList;
        return BuildRequest(kUploadProcedure, "0", &params).size();
    }();
    return emptyList + entries * kEntryFraming + textBytes + emptyValues;
}

std::optional<std::string> WhyNotSendable(const InvoiceLines& lines) {
    if (const int zero = lines.LineWithZeroByte(); zero >= 0)
        return "Line " + std::to_string(zero + 1) +
               " of the invoice file holds a zero byte, so the file cannot be sent whole." + Kept();

    // The batches as they will go: 1001 lines under "0" to "1000", from the second batch on
    // with "1001" and "1002" empty; the last batch the rest, filled up to "1002" when a full
    // batch came before it. The request may count at most 99,999 bytes after its own 5 digits.
    const std::size_t limit = kLargestMessage + 5;
    const auto tooMuch = [](int line) {
        return "Line " + std::to_string(line + 1) + " of the invoice file does not fit its " +
               "batch: a batch of lines may take at most " + std::to_string(kLargestMessage) +
               " bytes." + Kept();
    };
    const int n = lines.Count();
    if (FitsEveryBatch(lines))
        return std::nullopt;
    // The digits of the line number and of the subscript, counted as they grow.
    std::size_t lineDigits = 1;
    std::int64_t nextLineDigit = 10;
    for (int first = 0; first <= n; first += kLastBatchSlot + 1) {
        const int count = std::min(n - first, kLastBatchSlot + 1);
        std::size_t bytes = 0;
        std::size_t slotDigits = 1;
        int nextSlotDigit = 10;
        for (int slot = 0; slot < count; ++slot) {
            const int line = first + slot;
            if (line == nextLineDigit) {
                ++lineDigits;
                nextLineDigit *= 10;
            }
            if (slot == nextSlotDigit) {
                ++slotDigits;
                nextSlotDigit *= 10;
            }
            const std::size_t entry =
                lineDigits + 1 + lines.LineAt(static_cast<std::size_t>(line)).size();
            if (entry > kLargestEntryText)
                return "Line " + std::to_string(line + 1) + " of the invoice file is too long to " +
                       "be sent (" + std::to_string(entry) + " bytes with its number, at most " +
                       std::to_string(kLargestEntryText) + ")." + Kept();
            bytes += slotDigits + entry;
            if (BatchRequestSize(static_cast<std::size_t>(slot) + 1, bytes, 0) > limit)
                return tooMuch(line);
        }
        if (first > 0 && count > 0) {
            std::size_t empties = 0;
            for (int slot = count; slot < kResetEntries; ++slot, ++empties)
                bytes += DigitsOf(slot);
            if (BatchRequestSize(static_cast<std::size_t>(count) + empties, bytes, empties) > limit)
                return tooMuch(first + count - 1);
        }
    }
    return std::nullopt;
}

TInvoiceUpload::TInvoiceUpload(TRPCBroker& broker, const InvoiceLines& lines, UploadSteps& steps)
    : broker_(broker), lines_(lines), steps_(steps), batch_(lines) {}

bool TInvoiceUpload::Open() {
    TParamRecord& key = broker_.Param()[0];
    key.Kind = pkList;
    key.Mult["0"] = "KEY";
    broker_.CreateContext(kUploadContext);
    broker_.SetRemoteProcedure(kUploadProcedure);
    refusal_.clear();
    try {
        broker_.CallProcedure();
    } catch (const EBrokerError& e) {
        refusal_ = "BROKER ERROR: " + e.Message();
        ui::ShowMessage(refusal_);
    } catch (const std::exception& e) {
        // Any other error of the call counts as a refusal, without a message.
        refusal_ = e.what();
    }
    const TextList& results = broker_.Results();
    const std::string reply = results.Empty() ? std::string() : results[0];
    try {
        if (!results.Empty() && StrToInt(reply) == 1)
            return true;
    } catch (const EConvertError&) {
    }
    if (refusal_.empty())
        refusal_ = results.Empty() ? "no reply to the opening call"
                                   : "the opening call was answered \"" + reply + "\"";
    return false;
}

void TInvoiceUpload::CallUpload() {
    broker_.SetRemoteProcedure(kUploadProcedure);
    broker_.CallProcedure();
}

char* ResetEntries::WriteEntries(char* at, char* end) const {
    return WriteEmptyEntries(at, end, first_, kResetEntries);
}

void TInvoiceUpload::CallBatch() {
    // The batch's entries go from the file into the request; the parameter only points at them,
    // so a failed batch is sent again from the same description.
    broker_.Param()[0].ListWriter = &batch_;
    CallUpload();
}

void TInvoiceUpload::SendLines() {
    const int count = lines_.Count();
    broker_.Param()[0].Kind = pkList;
    lineIndex_ = 0;
    batchSlot_ = 0;
    // What the list holds: the broker cleared it after the opening call.
    batch_.StartEmpty(0, 0);
    while (lineIndex_ < count) {
        bool called = false;
        try {
            // Line lineIndex_ under subscript batchSlot_, and at once the lines after it up to
            // the batch's last subscript or the file's last line.
            const int more = std::min(kLastBatchSlot - batchSlot_, count - 1 - lineIndex_);
            for (int i = 0; i <= more; ++i)
                batch_.AddLine();
            lineIndex_ += more;
            batchSlot_ += more;
            if (batchSlot_ == kLastBatchSlot) {
                steps_.LinesStored(lineIndex_ + 1);
                broker_.Param()[0].Kind = pkList;
                called = true;
                broker_.CreateContext(kUploadContext);
                CallBatch();
                batchSlot_ = -1;
                steps_.ShowStatus("Transferred " + std::to_string(lineIndex_) + " of " +
                                  std::to_string(count) + " line items");
                ++lineIndex_;
                // The next full batch's context step lets the loop run and show the status; the
                // last batch has none.
                if (count - lineIndex_ <= kLastBatchSlot)
                    steps_.Pump();
                batch_.StartAfterReset(kResetEntries, lineIndex_);
            } else {
                ++lineIndex_;
            }
        } catch (const std::exception&) {
            // The batch once more, as it was; the broker cleared the list after the failed call.
            // The slot stays, so the next line goes alone under the last subscript.
            if (called)
                broker_.Param().Clear();
            broker_.Param()[0].Kind = pkList;
            CallBatch();
            ++lineIndex_;
            batch_.StartEmpty(batchSlot_, lineIndex_);
            continue;
        }
        ++batchSlot_;
    }

    if (count > 0)
        steps_.LinesStored(count);
    broker_.Param()[0].Kind = pkList;
    CallBatch();
    steps_.ShowStatus("Transferred " + std::to_string(lineIndex_) + " of " + std::to_string(count) +
                      " entries");
    steps_.Pump();
    // The list reset after it leaves "0" to "1002" empty: the processing call writes those
    // entries into its request (Process), so nothing is stored for them.
    steps_.Pump();
}

void TInvoiceUpload::Process() {
    TParamRecord& list = broker_.Param()[0];
    list.Kind = pkList;
    broker_.SetTimeLimit(kProcessingTimeLimit);
    list.Mult["0"] = kProcessingEntry;
    // "1" to "1002" as the list reset left them, written into the request, not stored.
    afterReset_.StartAt(1);
    list.ListWriter = &afterReset_;
    CallUpload();
}

} // namespace orvek::app
