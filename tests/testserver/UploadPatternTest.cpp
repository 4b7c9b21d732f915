// The upload as the server judges it: the client's own order of calls stores an invoice byte for
// byte and records nothing, also through the retry of a failed batch; each departure from that
// order is recorded.

#include "ServerClient.h"

#include "broker/wire/BrokerError.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace orvek {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// n lines of an invoice, from line `from` on, under "0" upward; with the list reset, the rest up
// to "1002" empty.
Entries Batch(int from, int n, bool reset) {
    Entries entries;
    for (int i = 0; i < n; ++i)
        entries.emplace_back(std::to_string(i),
                             std::to_string(from + i) + "^SEG*" + std::to_string(from + i) + "~");
    for (int i = n; reset && i < 1003; ++i)
        entries.emplace_back(std::to_string(i), "");
    return entries;
}

Entries Processing(bool reset) {
    Entries entries = {{"0", "******"}};
    for (int i = 1; reset && i < 1003; ++i)
        entries.emplace_back(std::to_string(i), "");
    return entries;
}

class Upload : public test::SiteTest {
protected:
    void SetUp() override {
        testserver::ServerOptions options;
        options.OutputFolder = out.Path();
        StartServer(testserver::LoadSite(ORVEK_TESTSERVER_DEMO_SITE), options);
        SignOn("DEMO1234", "UPLOAD99");
    }
    void ContextStep() {
        test::CallLiteral(link, "HVN CREATE CONTEXT", ScrambleText("ZRM GUI UPLOAD"));
    }
    // A call that the server may refuse with an M error.
    void Send(const Entries& entries) {
        try {
            test::CallList(link, "ZRM UPLOAD", entries);
        } catch (const EBrokerError&) {
        }
    }
    test::TempDir out;
};

// The upload's own steps: the lines set one by one into a list that the broker empties after
// every call, a full batch at subscript "1000" after its context step, the list reset after
// each data call, the last batch and the processing call.
void UploadAsTheClientDoes(const std::vector<std::string>& lines,
                           const std::function<void()>& contextStep,
                           const std::function<void(const Entries&)>& send) {
    Entries param;
    auto set = [&](const std::string& subscript, const std::string& value) {
        for (auto& entry : param)
            if (entry.first == subscript) {
                entry.second = value;
                return;
            }
        param.emplace_back(subscript, value);
    };
    auto call = [&] {
        send(param);
        param.clear();
    };
    auto reset = [&] {
        for (int i = 0; i < 1003; ++i)
            set(std::to_string(i), "");
    };
    set("0", "KEY");
    contextStep();
    call();
    int slot = 0;
    for (std::size_t i = 0; i < lines.size(); ++i, ++slot) {
        set(std::to_string(slot), std::to_string(i) + "^" + lines[i]);
        if (slot == 1000) {
            contextStep();
            call();
            slot = -1;
            reset();
        }
    }
    call();
    reset();
    set("0", "******");
    call();
}

TEST_F(Upload, TheClientsOrderStoresACrLfInvoiceByteForByte) {
    // 2500 lines: two full batches, a last batch of 498 lines, processing.
    std::string invoice;
    std::vector<std::string> lines;
    for (int i = 0; i < 2500; ++i) {
        lines.push_back("IT1*" + std::to_string(i) + "*10*EA*1.25~");
        invoice += lines.back() + "\r\n";
    }
    std::vector<std::size_t> sizes;
    UploadAsTheClientDoes(
        lines, [&] { ContextStep(); },
        [&](const Entries& entries) {
            sizes.push_back(entries.size());
            Send(entries);
        });
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 1001, 1003, 1003, 1003}));
    EXPECT_TRUE(server->Violations().empty()) << server->Violations().front();
    const auto uploads = server->Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(test::ReadFile(uploads[0].Path), invoice);
    EXPECT_TRUE(uploads[0].Missing.empty());
}

TEST_F(Upload, TheRetryOfAFailedBatchIsWithinTheOrder) {
    // Batches 1 and 2 fail on their way and go again without a context step; the line after
    // each goes alone under "1000", after a context step.
    ContextStep();
    Send({{"0", "KEY"}});
    ContextStep();
    Send(Batch(0, 1001, false));
    Send(Batch(0, 1001, false));
    ContextStep();
    Entries second = Batch(1001, 1001, true);
    Send(second);
    Send(second);
    ContextStep();
    Send({{"1000", "2002^SEG*2002~"}});
    Send(Batch(2003, 5, true));
    Send(Processing(true));
    EXPECT_TRUE(server->Violations().empty()) << server->Violations().front();
    ASSERT_EQ(server->Uploads().size(), 1u);
    EXPECT_EQ(server->Uploads()[0].LineCount, 2008u);
    EXPECT_EQ(server->Uploads()[0].RepeatedCount, 2002u);
}

struct Step {
    enum What { Context, Other, Opening, Full, FullReset, Last, LastReset, Process, ProcessData };
};

struct PatternCase {
    const char* name;
    std::vector<Step::What> steps;
    std::string violation;
};

void PrintTo(const PatternCase& c, std::ostream* os) {
    *os << c.name;
}

class UploadOrder : public Upload, public ::testing::WithParamInterface<PatternCase> {};

TEST_P(UploadOrder, ADepartureIsRecorded) {
    int line = 0;
    for (const Step::What what : GetParam().steps) {
        switch (what) {
        case Step::Context:
            ContextStep();
            break;
        case Step::Other:
            test::CallNone(link, "HVN GET BROKER INFO");
            break;
        case Step::Opening:
            Send({{"0", "KEY"}});
            break;
        case Step::Full:
        case Step::FullReset:
            Send(Batch(line, 1001, what == Step::FullReset));
            line += 1001;
            break;
        case Step::Last:
        case Step::LastReset:
            Send(Batch(line, 3, what == Step::LastReset));
            line += 3;
            break;
        case Step::Process:
            Send(Processing(true));
            break;
        case Step::ProcessData: {
            Entries entries = Processing(true);
            entries[1].second = "9999^SEG~";
            Send(entries);
            break;
        }
        }
    }
    EXPECT_EQ(server->Violations(),
              std::vector<std::string>{"session 1 ZRM UPLOAD: " + GetParam().violation});
}

using S = Step;
INSTANTIATE_TEST_SUITE_P(
    Cases, UploadOrder,
    ::testing::Values(
        PatternCase{"LinesBeforeTheOpening",
                    {S::Context, S::Last},
                    "invoice lines before an accepted \"KEY\" call; they are not kept"},
        PatternCase{"OpeningWithoutItsContextStep",
                    {S::Context, S::Other, S::Opening},
                    "the opening call comes without its context step"},
        PatternCase{"FullBatchWithoutItsContextStep",
                    {S::Context, S::Opening, S::Full},
                    "batch 1 is full and comes without its context step"},
        PatternCase{"SecondBatchWithoutTheListReset",
                    {S::Context, S::Opening, S::Context, S::Full, S::Last},
                    "batch 2 carries 3 entries, not the list reset to \"0\" to \"1002\""},
        PatternCase{"LastBatchAfterAContextStep",
                    {S::Context, S::Opening, S::Context, S::Last},
                    "batch 1 is the last batch and follows a context step"},
        PatternCase{"DataInsideTheProcessingCall",
                    {S::Context, S::Opening, S::Last, S::ProcessData},
                    "the \"******\" call carries data entries (1); they are not kept"},
        PatternCase{"ProcessingBeforeTheOpening",
                    {S::Context, S::Process},
                    "processing asked for before an accepted \"KEY\" call"}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(Upload, LinesBeforeTheOpeningAreNotStored) {
    ContextStep();
    Send(Batch(0, 3, false));
    ContextStep();
    Send({{"0", "KEY"}});
    Send(Batch(3, 2, false));
    Send(Processing(true));
    ASSERT_EQ(server->Uploads().size(), 1u);
    EXPECT_EQ(test::ReadFile(server->Uploads()[0].Path), "SEG*3~\r\nSEG*4~\r\n");
}

} // namespace
} // namespace orvek
