// The modal-window driver of the widget tests: a poll acts once, can be cancelled, and never
// outlives its test, so it cannot act on a modal window of a later test.

#include "tests/support/ModalDriver.h"

#include <QDialog>
#include <QTimer>

#include <gtest/gtest.h>

namespace orvek {
namespace {

class ModalDriverTest : public ::testing::Test {
protected:
    // Shows a modal dialog that closes by itself after a while, in case nothing acts on it.
    static void ShowModalDialog() {
        QDialog dialog;
        QTimer::singleShot(300, &dialog, &QDialog::reject);
        dialog.exec();
    }
};

TEST_F(ModalDriverTest, ActsOnceOnTheModalWindow) {
    int acted = 0;
    const test::ModalPoll poll = test::WhenModal([&](QWidget* modal) {
        ++acted;
        modal->close();
    });
    EXPECT_TRUE(poll.Pending());
    ShowModalDialog();
    ShowModalDialog();
    EXPECT_EQ(acted, 1);
    EXPECT_TRUE(poll.Acted());
    EXPECT_FALSE(poll.Pending());
}

TEST_F(ModalDriverTest, ACancelledPollLeavesLaterWindowsAlone) {
    // As at the end of a test whose window never came: the next window is not touched.
    bool acted = false;
    const test::ModalPoll dropped = test::WhenModal([&](QWidget*) { acted = true; });
    test::CancelModalPolls();
    EXPECT_FALSE(dropped.Pending());

    test::ModalPoll cancelled = test::WhenModal([&](QWidget*) { acted = true; });
    cancelled.Cancel();
    ShowModalDialog();
    EXPECT_FALSE(acted);
    EXPECT_FALSE(dropped.Acted());
    EXPECT_FALSE(cancelled.Acted());
}

} // namespace
} // namespace orvek
