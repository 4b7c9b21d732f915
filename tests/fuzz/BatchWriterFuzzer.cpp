// The upload's batch writer against the request encoder: for any file and any list state the
// upload can be in (an empty list whose next line goes under some subscript, or the list reset
// to 1003 empty entries), the entries written from the file make the request that the same
// entries stored in Param[0] make, or both are refused.
//
// Input: one byte for the state (and, where the processor has them, whether the writer takes
// its wide moves), two for the first subscript, two for the first line, one for how many lines
// are stored; the rest is the file.

#include "app/InvoiceBatch.h"
#include "app/InvoiceLines.h"
#include "app/InvoiceUpload.h"
#include "broker/params/Params.h"
#include "broker/wire/BrokerError.h"
#include "broker/wire/Request.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstdint>
#include <optional>
#include <string>

namespace {

constexpr orvek::fuzz::Checker Check{"batch writer"};

std::optional<std::string> Encode(const orvek::TParams& params) {
    try {
        return orvek::BuildRequest(orvek::app::kUploadProcedure, "0", &params);
    } catch (const orvek::EBrokerError&) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6)
        return 0;
    const bool afterReset = (data[0] & 1) != 0;
    const int firstSlot = afterReset ? 0 : (data[1] << 8 | data[2]) % orvek::app::kResetEntries;
    orvek::app::InvoiceLines lines;
    lines.SetBytes(std::string(reinterpret_cast<const char*>(data) + 6, size - 6));
    const int firstLine = (data[3] << 8 | data[4]) % (lines.Count() + 1);
    const int stored = data[5] % (lines.Count() - firstLine + 1);

    orvek::TParams expected;
    expected[0].Kind = orvek::pkList;
    orvek::app::InvoiceBatch batch(lines);
    batch.UseWideCopies((data[0] & 2) == 0);
    if (afterReset) {
        for (int s = 0; s < orvek::app::kResetEntries; ++s)
            expected[0].Mult[std::to_string(s)] = "";
        batch.StartAfterReset(orvek::app::kResetEntries, firstLine);
    } else {
        batch.StartEmpty(firstSlot, firstLine);
    }
    for (int k = 0; k < stored; ++k) {
        expected[0].Mult[std::to_string(firstSlot + k)] = lines.EntryText(firstLine + k);
        batch.AddLine();
    }

    orvek::TParams written;
    written[0].Kind = orvek::pkList;
    written[0].ListWriter = &batch;
    const auto want = Encode(expected);
    const auto got = Encode(written);
    Check(want.has_value() == got.has_value(),
          "one refused, the other not:", want ? "the writer refused" : "the encoder refused");
    if (want && got)
        Check(*want == *got, "the requests differ", std::to_string(stored) + " lines");
    return 0;
}
