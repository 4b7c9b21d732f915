/*
 * Tests the ui layer without a user: an answer is queued before the call that shows a message box,
 * and the recorded boxes are read afterwards. The records outlast a test, so each test clears them
 * first.
 */
#include "platform/Ui.h"
#include "platform/Errors.h"

#include <gtest/gtest.h>

using namespace orvek;

TEST(Ui, GuardedHandsEscapingErrorsToTheGeneralReport) {
    ui::SetApplicationTitle("KESTRANE UPLOAD");
    ui::ClearShownMessageBoxes();
    ui::QueueAnswer(ui::Answer::Ok);
    ui::Guarded([] { throw EFileError("cannot open"); });
    ASSERT_EQ(ui::ShownMessageBoxes().size(), 1u);
    EXPECT_EQ(ui::ShownMessageBoxes()[0].text, "cannot open");
    EXPECT_EQ(ui::ShownMessageBoxes()[0].caption, "KESTRANE UPLOAD");
}

TEST(Ui, AHelpRequestForAMissingFileSaysWhichFile) {
    ui::ClearShownMessageBoxes();
    ui::ClearHelpRequests();
    ui::SetHelpFile("/nonexistent/pemlo.hlp");
    ui::QueueAnswer(ui::Answer::Ok);
    ui::ShowHelp(4);
    // The request is recorded even though the file is missing.
    ASSERT_EQ(ui::HelpRequests().size(), 1u);
    EXPECT_EQ(ui::HelpRequests()[0].context, 4);
    ASSERT_EQ(ui::ShownMessageBoxes().size(), 1u);
    EXPECT_EQ(ui::ShownMessageBoxes()[0].text,
              "The help file /nonexistent/pemlo.hlp could not be found.");
    // The help file setting is shared, so the made-up path must not reach later tests.
    ui::SetHelpFile({});
}
