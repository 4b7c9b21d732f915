// The address lookup: what needs no lookup, real lookups through QHostInfo, and, with a stand-in
// name service that answers only when told, the bounded wait, a second lookup while one waits,
// and answers that come too late or belong to another request.

#include "broker/config/AddressLookup.h"
#include "broker/config/RpcConfig.h"
#include "broker/config/ServerList.h"
#include "platform/Ui.h"
#include "platform/qt/QtUi.h"
#include "tests/config/ServerListTestSupport.h"

#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>

namespace orvek {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class AddressLookupTest : public ::testing::Test {
protected:
    ~AddressLookupTest() override { SetLookupTimeLimit({}); }

    // Runs `body` from the event loop once the lookup under test waits.
    static void WhileWaiting(int afterMs, std::function<void()> body) {
        QTimer::singleShot(afterMs, std::move(body));
    }
};

TEST_F(AddressLookupTest, DottedEmptyAndNumericAddressesAreShownWithoutALookup) {
    test::HeldResolver resolver; // would hold every lookup until the bound
    SetLookupTimeLimit(milliseconds(5000));
    for (const char* host : {"10.20.30.40", "", "999.1.2.3", "0x7f000001", "127.1"}) {
        SCOPED_TRACE(host);
        const auto start = Clock::now();
        EXPECT_EQ(ResolveAddress(host), host);
        EXPECT_LT(Clock::now() - start, milliseconds(1000));
    }
    EXPECT_TRUE(resolver.requests.empty());
    EXPECT_TRUE(IsDottedAddress("") && IsDottedAddress("1.2.3.4") && IsDottedAddress("..9"));
    EXPECT_FALSE(IsDottedAddress("0x7f000001") || IsDottedAddress("1.2.3.4 ") ||
                 IsDottedAddress("-1"));
}

TEST_F(AddressLookupTest, LocalhostResolvesToItsIpv4Address) {
    EXPECT_EQ(ResolveAddress("localhost"), "127.0.0.1");
    EXPECT_FALSE(LookupPending());
}

TEST_F(AddressLookupTest, ANameThatResolvesToNothingIsUnknownAndShownInTheDialogAtOnce) {
    TrpcConfig dialog;
    dialog.pnlAddress->setText("before");
    EXPECT_EQ(ResolveAddress("no-such-host.invalid"), "Unknown!");
    EXPECT_EQ(FromQString(dialog.pnlAddress->text()), "Unknown!");
}

TEST_F(AddressLookupTest, ALookupThatNeverAnswersEndsAsUnknownWithinItsBound) {
    test::HeldResolver resolver;
    SetLookupTimeLimit(milliseconds(300));
    TrpcConfig dialog;
    const auto start = Clock::now();
    EXPECT_EQ(ResolveAddress("silent.example"), "Unknown!");
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, milliseconds(300));
    EXPECT_LT(waited, milliseconds(3000));
    EXPECT_EQ(FromQString(dialog.pnlAddress->text()), "Unknown!");
    ASSERT_EQ(resolver.requests.size(), 1u);
    EXPECT_TRUE(resolver.requests[0].aborted);
    EXPECT_FALSE(LookupPending());

    // The next lookup is not refused as "Call in Progress", and the late answer goes nowhere.
    WhileWaiting(20, [&] {
        resolver.Answer(0, {"10.9.9.9"});
        resolver.Answer(1, {"10.1.1.1"});
    });
    EXPECT_EQ(ResolveAddress("next.example"), "10.1.1.1");
}

TEST_F(AddressLookupTest, ASecondLookupWhileOneWaitsIsCallInProgressAndDoesNotWait) {
    test::HeldResolver resolver;
    SetLookupTimeLimit(milliseconds(5000));
    std::string second;
    Clock::duration secondTook{};
    ui::Cursor cursorWhileWaiting = ui::Cursor::Arrow;
    WhileWaiting(20, [&] {
        cursorWhileWaiting = ui::GetCursor();
        const auto start = Clock::now();
        second = ResolveAddress("other.example");
        secondTook = Clock::now() - start;
        resolver.Answer(0, {"2001:db8::1", "10.2.3.4", "10.2.3.5"});
    });
    ASSERT_EQ(ui::GetCursor(), ui::Cursor::Arrow);
    EXPECT_EQ(ResolveAddress("first.example"), "10.2.3.4"); // the first IPv4 address
    EXPECT_EQ(second, "Call in Progress");
    EXPECT_LT(secondTook, milliseconds(1000));
    EXPECT_EQ(resolver.requests.size(), 1u);
    EXPECT_EQ(cursorWhileWaiting, ui::Cursor::HourGlass);
    EXPECT_EQ(ui::GetCursor(), ui::Cursor::Arrow);
}

TEST_F(AddressLookupTest, AnAnswerToAnotherRequestDoesNotEndTheWait) {
    test::HeldResolver resolver;
    SetLookupTimeLimit(milliseconds(5000));
    const int task = OpenLookupTask();
    WhileWaiting(20, [&] {
        // An answer for the same task but another request: a late one of an abandoned lookup.
        OnLookupDone(task,
                     test::HeldResolver::Info(test::HeldResolver::kFirstHandle + 50, {"10.9.9.9"}));
        EXPECT_TRUE(LookupPending());
        resolver.Answer(0, {});
    });
    std::string result;
    EXPECT_EQ(LookUpHost(task, "gone.example", result), 0);
    EXPECT_EQ(result, "Unknown!");
    CloseLookupTask(task);
    EXPECT_EQ(LookUpHost(task, "closed.example", result), -1);
}

} // namespace
} // namespace orvek
