// The calls of an upload against the stand-in server over 127.0.0.1: the call table, the reply
// test of the opening call, the repetition of a failed batch, and the checks made before
// anything is sent.

#include "app/InvoiceUpload.h"
#include "app/InvoiceLines.h"
#include "broker/core/RPCBroker.h"
#include "broker/params/Params.h"
#include "broker/wire/BrokerError.h"
#include "broker/wire/Request.h"
#include "platform/Ui.h"
#include "tests/app/UploadTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace orvek;
using namespace orvek::app;
using orvek::test::InvoiceOf;
using orvek::test::UploadCall;
using testserver::Fault;

namespace {

// Keeps what the upload reports, in the order it comes, so that a test can compare the whole
// sequence afterwards. Pump() has nothing to record and is left empty.
struct RecordingSteps final : UploadSteps {
    void LinesStored(int n) override { stored.push_back(n); }
    void ShowStatus(const std::string& text) override { statuses.push_back(text); }
    void Pump() override {}
    std::vector<int> stored; // what each batch was told
    std::vector<std::string> statuses;
};

class InvoiceUploadTest : public orvek::test::UploadServerTest {
protected:
    // Returned by pointer so that a test can end the broker with reset() before it reads what the
    // server has recorded. The default codes are those of a user who may upload; the refusal test
    // passes others.
    std::unique_ptr<TRPCBroker> Broker(const char* codes = orvek::test::kUploaderCodes) {
        auto broker = std::make_unique<TRPCBroker>();
        broker->SetServer("127.0.0.1");
        broker->SetListenerPort(server.Port());
        broker->SetSignOnCodes(codes);
        return broker;
    }

    // Subscript i holds the entry text of line first + i, for `count` lines, then empty entries
    // up to `total`.
    static void ExpectBatch(const UploadCall& call, const InvoiceLines& lines, int first, int count,
                            int total, const std::string& what) {
        // The size is checked first because the loop indexes up to `total`. A failed assertion
        // leaves just this helper and the calling test goes on, which is why each message names
        // the batch.
        ASSERT_EQ(call.entries.size(), static_cast<std::size_t>(total)) << what;
        for (int i = 0; i < total; ++i) {
            const auto& [sub, value] = call.entries[static_cast<std::size_t>(i)];
            ASSERT_EQ(sub, std::to_string(i)) << what;
            ASSERT_EQ(value, i < count ? lines.EntryText(first + i) : "") << what << " " << i;
        }
    }
};

TEST_F(InvoiceUploadTest, TheCallTableForEachSizeOfFile) {
    struct Case {
        int lines;
        std::vector<std::string> statuses;
    };
    // A full batch holds 1001 lines, and its status gives the zero-based number of its last line:
    // 1001 * 1 - 1 = 1000, then 1001 * 2 - 1 = 2001. The closing status gives the number of lines
    // instead.
    const Case cases[] = {
        {3, {"Transferred 3 of 3 entries"}},
        {0, {"Transferred 0 of 0 entries"}},
        {1001, {"Transferred 1000 of 1001 line items", "Transferred 1001 of 1001 entries"}},
        {2500,
         {"Transferred 1000 of 2500 line items", "Transferred 2001 of 2500 line items",
          "Transferred 2500 of 2500 entries"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        server.ClearRecords();
        InvoiceLines lines;
        lines.SetBytes(InvoiceOf(c.lines));
        ASSERT_EQ(lines.Count(), c.lines);
        // The upload is expected to be given lines that have passed this check.
        ASSERT_EQ(WhyNotSendable(lines), std::nullopt);
        RecordingSteps steps;
        auto broker = Broker();
        TInvoiceUpload upload(*broker, lines, steps);
        ASSERT_TRUE(upload.Open());
        upload.SendLines();
        // The limit in force while lines are sent is read before Process() raises it for the
        // processing call.
        EXPECT_EQ(broker->TimeLimit(), 30);
        upload.Process();
        EXPECT_EQ(broker->TimeLimit(), 600);
        broker.reset();

        const std::vector<UploadCall> calls = UploadCalls();
        // The opening, last and processing calls are made for every size. 3 lines give no full
        // batch and three calls, 1001 give one and four calls, 2500 give two and five. With
        // exactly 1001 lines the last batch is still sent, though no line is left for it.
        const int full = c.lines / 1001;
        ASSERT_EQ(calls.size(), static_cast<std::size_t>(3 + full));
        EXPECT_TRUE(calls[0].contextStepBefore);
        EXPECT_EQ(calls[0].entries,
                  (std::vector<std::pair<std::string, std::string>>{{"0", "KEY"}}));
        // Each full batch starts 1001 lines after the one before. From the second on the list has
        // 1003 entries, so "1001" and "1002" go along empty.
        for (int k = 1; k <= full; ++k) {
            EXPECT_TRUE(calls[static_cast<std::size_t>(k)].contextStepBefore) << k;
            ExpectBatch(calls[static_cast<std::size_t>(k)], lines, 1001 * (k - 1), 1001,
                        k == 1 ? 1001 : 1003, "full batch " + std::to_string(k));
        }
        const UploadCall& last = calls[static_cast<std::size_t>(1 + full)];
        EXPECT_FALSE(last.contextStepBefore);
        const int rest = c.lines - 1001 * full;
        ExpectBatch(last, lines, 1001 * full, rest, full > 0 ? 1003 : rest, "last batch");
        const UploadCall& processing = calls.back();
        EXPECT_FALSE(processing.contextStepBefore);
        ASSERT_EQ(processing.entries.size(), 1003u);
        // The marker takes subscript "0", and every entry after it must be empty, so no line of
        // the last batch is sent a second time.
        EXPECT_EQ(processing.entries[0], (std::pair<std::string, std::string>{"0", "******"}));
        for (std::size_t i = 1; i < processing.entries.size(); ++i)
            ASSERT_EQ(processing.entries[i],
                      (std::pair<std::string, std::string>{std::to_string(i), ""}))
                << i;

        EXPECT_EQ(steps.statuses, c.statuses);
        // Told once a batch, before it goes: 1001 lines more each full batch, then all of them.
        std::vector<int> told;
        // With 1001 lines the list is 1001, 1001: the full batch and then the empty last one. An
        // empty file is told nothing.
        for (int k = 1; k <= full; ++k)
            told.push_back(1001 * k);
        if (c.lines > 0)
            told.push_back(c.lines);
        EXPECT_EQ(steps.stored, told);
        const auto uploads = server.Uploads();
        // ClearRecords() leaves the stored uploads in place, so there is one more after each case.
        // The number comes from the address of `c`, which is why the loop must take its cases by
        // reference.
        ASSERT_EQ(uploads.size(), static_cast<std::size_t>(&c - cases + 1));
        const testserver::StoredUpload& stored = uploads.back();
        EXPECT_TRUE(stored.Missing.empty());
        EXPECT_TRUE(stored.Repeated.empty());
        ASSERT_EQ(stored.Lines.size(), static_cast<std::size_t>(c.lines));
        // The server holds the bare lines; the number and "^" of the entry text are gone.
        for (int i = 0; i < c.lines; ++i)
            ASSERT_EQ(stored.Lines[static_cast<std::size_t>(i)], lines.Line(i)) << i;
    }
}

TEST_F(InvoiceUploadTest, AnOpeningReplyOtherThanOneIsARefusal) {
    InvoiceLines lines;
    lines.SetBytes(InvoiceOf(3));
    // "1x" shows that the whole reply is compared and not just a number at its start.
    for (const char* reply : {"0", "", "yes", "1x"}) {
        SCOPED_TRACE(reply);
        // Used up by the opening call, so each round sets its own reply.
        server.InjectFault("ZRM UPLOAD", Fault::Reply(reply).Once());
        RecordingSteps steps;
        auto broker = Broker();
        TInvoiceUpload upload(*broker, lines, steps);
        EXPECT_FALSE(upload.Open());
    }
    // A user the server does not let upload is answered "0".
    RecordingSteps steps;
    auto broker = Broker(orvek::test::kViewerCodes);
    EXPECT_FALSE(TInvoiceUpload(*broker, lines, steps).Open());
    broker.reset();
    // The records were not cleared in between, so this covers the four faked replies and the
    // viewer's attempt together.
    for (const UploadCall& call : UploadCalls())
        EXPECT_EQ(call.entries.size(), 1u); // only ever the opening call
}

TEST_F(InvoiceUploadTest, ABrokerErrorOfTheOpeningCallIsShownAndRefuses) {
    server.InjectFault("ZRM UPLOAD", Fault::ErrorSegment("Uploads are closed today.").Once());
    InvoiceLines lines;
    lines.SetBytes(InvoiceOf(3));
    RecordingSteps steps;
    auto broker = Broker();
    ui::ClearShownMessageBoxes();
    // The answer must be waiting before Open() is called, since the message box is shown inside it
    // and nobody is there to close it.
    ui::QueueAnswer(ui::Answer::Ok);
    // The error ends in a message and a false result; it does not leave Open() as an exception.
    EXPECT_FALSE(TInvoiceUpload(*broker, lines, steps).Open());
    ASSERT_EQ(ui::ShownMessageBoxes().size(), 1u);
    EXPECT_EQ(ui::ShownMessageBoxes()[0].text, "BROKER ERROR: Uploads are closed today.");
}

TEST_F(InvoiceUploadTest, AFullBatchThatFailsOnceIsRepeatedAndTheNextLineGoesAlone) {
    InvoiceLines lines;
    lines.SetBytes(InvoiceOf(1500));
    server.InjectFault("ZRM UPLOAD", Fault().Once()); // the opening call goes through
    // Faults are used up in the order they were set: the empty one lets the opening call pass, so
    // this one meets the first batch of lines.
    server.InjectFault("ZRM UPLOAD", Fault::ErrorSegment("Busy, try again.").Once());
    RecordingSteps steps;
    auto broker = Broker();
    TInvoiceUpload upload(*broker, lines, steps);
    ASSERT_TRUE(upload.Open());
    upload.SendLines();
    upload.Process();
    broker.reset();

    const auto calls = UploadCalls();
    // opening, the failed batch, its repetition, line 1001 alone, the last batch, processing
    ASSERT_EQ(calls.size(), 6u);
    ExpectBatch(calls[1], lines, 0, 1001, 1001, "failed batch");
    EXPECT_FALSE(calls[2].contextStepBefore);
    ExpectBatch(calls[2], lines, 0, 1001, 1001, "repetition");
    EXPECT_TRUE(calls[3].contextStepBefore);
    ASSERT_EQ(calls[3].entries.size(), 1u);
    EXPECT_EQ(calls[3].entries[0],
              (std::pair<std::string, std::string>{"1000", lines.EntryText(1001)}));
    ExpectBatch(calls[4], lines, 1002, 498, 1003, "last batch");
    const auto uploads = server.Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_TRUE(uploads[0].Missing.empty());
    ASSERT_EQ(uploads[0].Lines.size(), 1500u);
    // The line lies at its own place although its subscript was "1000": the place follows the
    // number in the entry text.
    EXPECT_EQ(uploads[0].Lines[1001], lines.Line(1001));
}

TEST_F(InvoiceUploadTest, AFailingRepetitionOrLastBatchLeavesTheUpload) {
    InvoiceLines lines;
    lines.SetBytes(InvoiceOf(1200));
    struct Case {
        const char* what;
        int passing; // "ZRM UPLOAD" calls answered before the failures
        int failures;
    };
    // 1200 lines make one full batch and a last one of 199. In the first case the opening call
    // passes and the batch fails twice, so its repetition fails too. In the second the full batch
    // also passes and one failure is enough, since the last batch is not repeated.
    for (const Case c : {Case{"repetition", 1, 2}, Case{"last batch", 2, 1}}) {
        SCOPED_TRACE(c.what);
        // Faults left over from the case before would shift the count of passing calls.
        server.ClearFaults();
        server.InjectFault("ZRM UPLOAD", [&] {
            Fault f;
            f.Times = c.passing;
            return f;
        }());
        Fault failure = Fault::ErrorSegment("Disk full.");
        failure.Times = c.failures;
        server.InjectFault("ZRM UPLOAD", failure);
        RecordingSteps steps;
        auto broker = Broker();
        TInvoiceUpload upload(*broker, lines, steps);
        ASSERT_TRUE(upload.Open());
        EXPECT_THROW(upload.SendLines(), EBrokerError);
    }
}

TEST(WhyNotSendable, RefusesWhatTheRequestCannotCarry) {
    const std::string longLine(997, 'X'); // "9^" + 997 bytes: 999, fits; "10^" + 997 does not
    const std::string tooLong(998, 'X');  // "0^" + 998 bytes: 1000
    // Lines of 95 bytes: the first batch passes the request's 99,999 bytes at line 928.
    const std::string wide(95, 'W');
    std::string wideFile;
    for (int i = 0; i < 1001; ++i)
        wideFile += wide + "\n";
    // Lines of 85 bytes: a batch takes about 97,900 bytes, near enough to the limit that only
    // counting its entries one by one shows that it fits.
    std::string nearFile;
    // 2002 lines are two full batches, so the larger line numbers and the two extra entries of the
    // second batch are counted as well.
    for (int i = 0; i < 2002; ++i)
        nearFile += std::string(85, 'N') + "\n";
    struct Case {
        std::string bytes;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {InvoiceOf(2002), std::nullopt},
        {longLine + "\n" + longLine + "\r\n", std::nullopt},
        {longLine + "\r\nGS~\r\n" + std::string(10, 'x') + "\r\n\n\n\n\n\n\n\n" + longLine,
         "Line 11 of the invoice file is too long to be sent (1000 bytes with its number, at most "
         "999). Nothing uploaded; the file has been kept."},
        {"ISA~\r\n" + tooLong,
         "Line 2 of the invoice file is too long to be sent (1000 bytes with its number, at most "
         "999). Nothing uploaded; the file has been kept."},
        {std::string("ISA~\r\nGS~\r\nST*810\0*0001~\r\nBIG~\r\n", 30),
         "Line 3 of the invoice file holds a zero byte, so the file cannot be sent whole. Nothing "
         "uploaded; the file has been kept."},
        {nearFile, std::nullopt},
        {wideFile, "Line 928 of the invoice file does not fit its batch: a batch of lines may take "
                   "at most 99999 bytes. Nothing uploaded; the file has been kept."},
    };
    for (const Case& c : cases) {
        InvoiceLines lines;
        lines.SetBytes(c.bytes);
        // Just the start of the text is shown on a failure, as some of these files are near
        // 200,000 bytes long.
        EXPECT_EQ(WhyNotSendable(lines), c.refusal) << c.bytes.substr(0, 40);
    }
}

TEST(BatchRequestSize, IsTheSizeOfTheRequestThatIsBuilt) {
    // A second batch: 1001 lines, "1001" and "1002" empty.
    TParams params;
    params[0].Kind = pkList;
    std::size_t text = 0;
    for (int i = 0; i < 1003; ++i) {
        const std::string sub = std::to_string(i);
        // The lengths run from 0 to 89 bytes and start over, so entries of many sizes are mixed.
        // Entry 0 is "1001^" alone, entry 89 is "1090^" and 89 letters.
        const std::string value =
            i < 1001 ? std::to_string(1001 + i) + "^" + std::string(i % 90, 'L') : "";
        params[0].Mult[sub] = value;
        // Only the subscripts and values are added up here; what the encoder puts around them is
        // for BatchRequestSize() to account for.
        text += sub.size() + value.size();
    }
    // Compared with a request that is really built, so a change in the encoder that the
    // calculation does not follow shows here.
    EXPECT_EQ(BatchRequestSize(1003, text, 2), BuildRequest(kUploadProcedure, "0", &params).size());
}

// The processing call's empty entries go straight into the request: the bytes the encoder writes
// for them stored, and nothing past the room given.
TEST(ResetEntries, WritesWhatTheEncoderWritesForTheEmptyEntries) {
    // The starts lie on both sides of the points where a subscript gains a digit, and at the end
    // of the list: from 1002 one entry is left to write, from 1003 none.
    for (const int first : {0, 1, 9, 10, 99, 100, 999, 1000, 1002, 1003}) {
        SCOPED_TRACE(first);
        TParams stored;
        TParams written;
        stored[0].Kind = pkList;
        written[0].Kind = pkList;
        // `stored` holds every entry in the list itself. `written` holds those below `first` and
        // leaves the empty ones to the writer, so equal requests mean that both ways give the same
        // bytes.
        for (int s = 0; s < kResetEntries; ++s)
            stored[0].Mult[std::to_string(s)] = s < first ? "v" + std::to_string(s) : "";
        for (int s = 0; s < first; ++s)
            written[0].Mult[std::to_string(s)] = "v" + std::to_string(s);
        ResetEntries rest;
        rest.StartAt(first);
        // The list keeps a pointer to `rest`, which must therefore live until the request has been
        // built.
        written[0].ListWriter = &rest;
        EXPECT_EQ(BuildRequest(kUploadProcedure, "0", &written),
                  BuildRequest(kUploadProcedure, "0", &stored));

        std::string room(16000, '\xEE');
        // Plenty of room first: the end returned tells how many bytes the entries take.
        char* const end = rest.WriteEntries(room.data(), room.data() + room.size());
        ASSERT_NE(end, nullptr);
        const auto size = static_cast<std::size_t>(end - room.data());
        std::string tight(size, '\xEE');
        // Room for exactly that many bytes is enough. StartAt() is not called again, so writing
        // must leave the starting point as it was.
        EXPECT_EQ(rest.WriteEntries(tight.data(), tight.data() + size), tight.data() + size);
        // With nothing to write there is no buffer one byte shorter, and the end passed below
        // would lie before its start. Otherwise a single byte too few must give null.
        if (size > 0) {
            EXPECT_EQ(rest.WriteEntries(tight.data(), tight.data() + size - 1), nullptr);
        }
    }
}

} // namespace
