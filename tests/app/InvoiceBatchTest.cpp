// The batch writer against the request encoder: every batch of an upload, written from the
// file, is the request that the same entries stored one by one in Param[0] give.

#include "app/InvoiceBatch.h"
#include "app/InvoiceLines.h"
#include "app/InvoiceUpload.h"
#include "broker/params/Params.h"
#include "broker/wire/BrokerError.h"
#include "broker/wire/Request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace orvek::app {
namespace {

// The request, or nullopt when the encoder refuses it.
std::optional<std::string> Request(const TParams& params) {
    try {
        return BuildRequest(kUploadProcedure, "0", &params);
    } catch (const EBrokerError&) {
        return std::nullopt;
    }
}

// The writer's ways of copying: the narrow moves, and the wide ones where the processor has
// them.
std::vector<bool> CopyWidths() {
    if (InvoiceBatch::HasWideCopies())
        return {false, true};
    return {false};
}

// Runs the upload's batches with the entries stored in Mult as the upload once did, and with
// the writer beside them, and compares the requests of every batch. `failing` is the number of
// a full batch (from 1) that fails: its next line then goes alone under "1000".
int CompareBatches(const InvoiceLines& lines, bool wide, int failing = 0) {
    TParams stored;
    stored[0].Kind = pkList;
    InvoiceBatch batch(lines);
    batch.UseWideCopies(wide);
    batch.StartEmpty(0, 0);
    int compared = 0;
    const auto compare = [&](const char* what) {
        TParams written;
        written[0].Kind = pkList;
        written[0].ListWriter = &batch;
        const auto expected = Request(stored);
        const auto actual = Request(written);
        EXPECT_EQ(actual.has_value(), expected.has_value()) << what << " batch " << compared;
        if (expected && actual) {
            EXPECT_TRUE(*actual == *expected) << what << " batch " << compared;
        }
        ++compared;
    };
    int slot = 0;
    int full = 0;
    for (int line = 0; line < lines.Count(); ++line) {
        stored[0].Mult[std::to_string(slot)] = lines.EntryText(line);
        batch.AddLine();
        if (slot != kLastBatchSlot) {
            ++slot;
            continue;
        }
        compare("full");
        stored.Clear();
        stored[0].Kind = pkList;
        if (++full == failing) {
            batch.StartEmpty(kLastBatchSlot, line + 1); // the slot stays
            continue;
        }
        for (int s = 0; s < kResetEntries; ++s)
            stored[0].Mult[std::to_string(s)] = "";
        batch.StartAfterReset(kResetEntries, line + 1);
        slot = 0;
    }
    compare("last");
    return compared;
}

InvoiceLines Lines(const std::string& bytes) {
    InvoiceLines lines;
    lines.SetBytes(bytes);
    return lines;
}

// Lines of `width` bytes, filled with letters that differ from byte to byte and line to line, so
// that a byte copied from the wrong place shows.
std::string Numbered(int count, std::size_t width = 40) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        std::string line = "IT1*" + std::to_string(i) + "*60*CS*16.8";
        line.resize(std::min(line.size(), width));
        while (line.size() < width)
            line += static_cast<char>('A' + (line.size() * 7 + static_cast<std::size_t>(i)) % 26);
        text += line + "\r\n";
    }
    return text;
}

TEST(InvoiceBatch, WritesWhatTheEncoderWritesForEachSizeOfFile) {
    struct Case {
        const char* name;
        std::string bytes;
        int batches;
    };
    std::string highBytes;
    for (int i = 0; i < 300; ++i) {
        std::string line;
        for (int b = 0; b < 40; ++b)
            line += static_cast<char>(0x80 + (i + b) % 128);
        highBytes += line + (i % 3 == 0 ? "\n" : i % 3 == 1 ? "\r" : "\r\n");
    }
    highBytes += "\x01\x7F\xFF last line without a break";
    // Entry texts of exactly 999 bytes ("<n>^" and the line), few enough to fit a message.
    std::string longest;
    for (int i = 0; i < 99; ++i)
        longest += std::string(999 - std::to_string(i).size() - 1, 'L') + "\r\n";
    // A byte 0 in the second batch's lines: that batch cannot go, the first one can.
    std::string zeroLater = Numbered(1500);
    zeroLater[1200 * 42 + 10] = '\0';
    const Case cases[] = {
        {"3 lines", Numbered(3), 1},
        {"lines about as long as a copied block",
         Numbered(40, 63) + Numbered(40, 64) + Numbered(40, 65) + Numbered(2, 66), 1},
        {"a byte 0 in a later batch", zeroLater, 2},
        {"1001 lines", Numbered(1001), 2},
        {"2500 lines", Numbered(2500), 3},
        {"empty", "", 1},
        {"empty lines", "\r\n\r\n\n\r", 1},
        {"a first line of one byte", "\n" + Numbered(200), 1},
        {"high bytes", highBytes, 1},
        {"999-byte entries", longest, 1},
        {"an entry of 1000 bytes", std::string(998, 'L') + "\r\n", 1},
        {"a batch past the largest message", Numbered(150, 900), 1},
    };
    for (const bool wide : CopyWidths()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (wide ? ", wide copies" : ", narrow copies"));
            EXPECT_EQ(CompareBatches(Lines(c.bytes), wide), c.batches);
        }
    }
}

TEST(InvoiceBatch, AfterAFailedBatchTheNextLineGoesAloneAndCountingStartsAgain) {
    const InvoiceLines lines = Lines(Numbered(3500));
    for (const bool wide : CopyWidths()) {
        SCOPED_TRACE(wide ? "wide copies" : "narrow copies");
        // Batches: 1001 lines, the lone line after the failed second one, then 1001 and the
        // rest.
        EXPECT_EQ(CompareBatches(lines, wide, 2), 5);
    }
}

// The writer given rooms from well short of its entries to a little more: it writes them all,
// byte for byte as with room to spare, when they fit, and nullptr when not, never touching a
// byte past the room's end. Short and long lines, so that the room ends at each kind.
TEST(InvoiceBatch, WritesUpToTheEndOfTheRoomAndNotPastIt) {
    const InvoiceLines lines = Lines(Numbered(60, 30) + Numbered(20, 120) + Numbered(150, 60));
    for (const bool wide : CopyWidths()) {
        SCOPED_TRACE(wide ? "wide copies" : "narrow copies");
        InvoiceBatch batch(lines);
        batch.UseWideCopies(wide);
        batch.StartEmpty(5, 0);
        for (int line = 0; line < lines.Count(); ++line)
            batch.AddLine();
        std::string ample(100000, '\0');
        const char* const ampleEnd = batch.WriteEntries(ample.data(), ample.data() + ample.size());
        ASSERT_NE(ampleEnd, nullptr);
        const std::string entries(ample.c_str(), ampleEnd);
        constexpr std::size_t kGuard = 2000;
        for (std::size_t room = entries.size() - 2500; room <= entries.size() + 50; ++room) {
            std::string buffer(room + kGuard, '#');
            const char* const written = batch.WriteEntries(buffer.data(), buffer.data() + room);
            if (room < entries.size()) {
                ASSERT_EQ(written, nullptr) << "room " << room;
            } else {
                ASSERT_EQ(written, buffer.data() + entries.size()) << "room " << room;
                ASSERT_TRUE(buffer.compare(0, entries.size(), entries) == 0) << "room " << room;
            }
            ASSERT_EQ(buffer.find_first_not_of('#', room), std::string::npos) << "room " << room;
        }
    }
}

// Line numbers of nine digits, from a file of 100,000,001 lines, the last one without a break
// (written the general way). It holds 500 MB while it runs, so it is run on request only:
// --gtest_also_run_disabled_tests.
TEST(InvoiceBatch, DISABLED_NineDigitLineNumbersAreWrittenWhole) {
    const InvoiceLines lines = Lines(std::string(100000000, '\n') + "last");
    ASSERT_EQ(lines.Count(), 100000001);
    InvoiceBatch batch(lines);
    batch.StartEmpty(0, 99999999);
    batch.AddLine();
    batch.AddLine();
    TParams written;
    written[0].Kind = pkList;
    written[0].ListWriter = &batch;
    TParams stored;
    stored[0].Kind = pkList;
    stored[0].Mult["0"] = lines.EntryText(99999999);
    stored[0].Mult["1"] = lines.EntryText(100000000);
    EXPECT_EQ(BuildRequest(kUploadProcedure, "0", &written),
              BuildRequest(kUploadProcedure, "0", &stored));
}

TEST(InvoiceBatch, CountsCarryAcrossEveryDigit) {
    // Line numbers that cross 9, 99, 999, 9999 and 99999 within a batch.
    const InvoiceLines lines = Lines(Numbered(100200, 4));
    for (const bool wide : CopyWidths()) {
        SCOPED_TRACE(wide ? "wide copies" : "narrow copies");
        EXPECT_EQ(CompareBatches(lines, wide), 101);
    }
}

} // namespace
} // namespace orvek::app
