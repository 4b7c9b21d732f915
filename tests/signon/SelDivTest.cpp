// The division window alone, offscreen: its entries, the preselected default, OK, Cancel, Help
// and the double click.

#include "broker/signon/SelDiv.h"
#include "broker/core/SignOnProcs.h"
#include "broker/core/SignOnReplies.h"
#include "broker/core/SignOnUi.h"
#include "broker/signon/SignOnWindows.h"
#include "platform/TextList.h"
#include "platform/Ui.h"
#include "tests/support/ModalDriver.h"

#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace orvek {
namespace {

// Exercises the division window without a server: a made-up reply goes through the reply parser,
// and the resulting entries fill the form. Message boxes are recorded in a list shared between
// tests, so the fixture empties it before and after each one, and the texts are compared in the
// order they were shown. The first five tests build the form themselves and click or type at it.
// The last two go through the installed sign-on windows, as the broker's own code would.
class SelDivTest : public ::testing::Test {
protected:
    SelDivTest() { ui::ClearShownMessageBoxes(); }
    ~SelDivTest() override { ui::ClearShownMessageBoxes(); }

    // A division reply: the count (of all lines unless given), then one line a division.
    void Offer(const std::vector<std::string>& divisions, std::optional<int> count = {}) {
        // Without an explicit count the first line is the number of divisions given. A smaller
        // count, such as 5 for six lines, leaves the surplus unread.
        TextList lines{std::to_string(count.value_or(static_cast<int>(divisions.size())))};
        for (const auto& d : divisions)
            lines.Add(d);
        // Fields are separated by "^": the second is the name, the third the number, and "1" in
        // the fourth marks a default. "1^MAIN^9^1" thus becomes a preselected "(9) MAIN".
        offered = DivisionReply(lines).Entries();
    }
    static std::vector<std::string> Shown() {
        std::vector<std::string> texts;
        for (const auto& box : ui::ShownMessageBoxes())
            texts.push_back(box.text);
        return texts;
    }

    std::vector<DivisionEntry> offered;
};

TEST_F(SelDivTest, ListsNumberAndNameSortedByTextWithTheLastDefaultSelected) {
    Offer({"1^MAIN^9^1", "2^EAST^10^0", "3^WEST^500^1", "4^SHORT", "5", "6^PAST^7^1"}, 5);
    TSelDivForm form(offered); // the line past the count is not read
    EXPECT_TRUE(form.SelectedDivisionText().empty());
    EXPECT_EQ(form.windowTitle(), "Select Division");
    // The order is by character: "(10" comes before "(500" and "(9", and ")" sorts before the
    // digits, so entries without a number come first.
    EXPECT_EQ(form.Entries(),
              (std::vector<std::string>{"() ", "() SHORT", "(10) EAST", "(500) WEST", "(9) MAIN"}));
    ASSERT_EQ(form.DivListBox->count(), 5);
    EXPECT_EQ(form.DivListBox->item(3)->text(), "(500) WEST");
    ASSERT_EQ(form.DivListBox->selectedItems().size(), 1);
    // MAIN and WEST are both flagged. WEST wins because it is later in the reply, although MAIN is
    // last in the sorted list.
    EXPECT_EQ(form.DivListBox->selectedItems().first()->text(), "(500) WEST");

    form.btnOK->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.SelectedDivisionText(), "(500) WEST");
    EXPECT_EQ(DivisionNumberOf(form.SelectedDivisionText()), "500");
}

TEST_F(SelDivTest, OkWithoutAChoiceSaysSoAndStaysOpen) {
    Offer({"1^MAIN^9^0", "2^EAST^10^0"});
    TSelDivForm form(offered);
    form.show();
    EXPECT_TRUE(form.DivListBox->selectedItems().isEmpty());
    form.btnOK->click();
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.SelectedDivisionText().empty());
    form.btnHelp->click();
    EXPECT_EQ(Shown(), (std::vector<std::string>{
                           "A Division was not selected!",
                           "Select a division from the list and click OK.  A division must be "
                           "selected in order to continue with your signon.  To abort process "
                           "click on Cancel but signon will NOT be completed."}));
    form.btnCancel->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_TRUE(form.SelectedDivisionText().empty());
}

TEST_F(SelDivTest, DoubleClickChoosesLikeOk) {
    Offer({"1^MAIN^9^1", "2^EAST^10^0"});
    TSelDivForm form(offered);
    form.show();
    QListWidgetItem* east = form.DivListBox->item(0);
    ASSERT_EQ(east->text(), "(10) EAST");
    // The viewport is the widget that receives the list's mouse events, and visualItemRect gives
    // its result in the viewport's coordinates.
    const QPoint at = form.DivListBox->visualItemRect(east).center();
    QTest::mouseClick(form.DivListBox->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(form.DivListBox->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(form.SelectedDivisionText(), "(10) EAST");
    EXPECT_FALSE(form.isVisible());
}

TEST_F(SelDivTest, DoubleClickOnEmptySpaceActsAsOk) {
    Offer({"1^MAIN^9^0", "2^EAST^10^0"});
    TSelDivForm form(offered);
    form.show();
    QWidget* viewport = form.DivListBox->viewport();
    // A point near the bottom edge, below the two rows. The check that follows makes sure that no
    // entry reaches it, since otherwise the double click would choose one.
    const QPoint empty(10, viewport->height() - 5);
    ASSERT_EQ(form.DivListBox->itemAt(empty), nullptr);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, empty);
    EXPECT_EQ(Shown(), (std::vector<std::string>{"A Division was not selected!"}));
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.SelectedDivisionText().empty());
}

// Without a default nothing is selected; the first key that moves the cursor selects the first
// entry, so Down and Enter never sign on to the second division unseen.
TEST_F(SelDivTest, WithoutADefaultTheFirstKeySelectsTheFirstEntry) {
    Offer({"1^MAIN^9^0", "2^EAST^10^0", "3^WEST^500^0"});
    // Each key gets a new form, because the first key press changes the selection that the next
    // one would start from.
    for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Home, Qt::Key_Up}) {
        TSelDivForm form(offered);
        form.show();
        form.activateWindow();
        form.DivListBox->setFocus();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        QTest::keyClick(form.DivListBox, key);
        QTest::keyClick(form.DivListBox, Qt::Key_Return);
        EXPECT_EQ(form.SelectedDivisionText(), "(10) EAST") << key;
        EXPECT_EQ(form.result(), QDialog::Accepted) << key;
    }

    // With a default, keys move on from it as usual.
    Offer({"1^MAIN^9^0", "2^EAST^10^1", "3^WEST^500^0"});
    TSelDivForm form(offered);
    form.show();
    form.DivListBox->setFocus();
    // The sorted rows are EAST, WEST, MAIN, so Down from the default EAST reaches WEST.
    QTest::keyClick(form.DivListBox, Qt::Key_Down);
    QTest::keyClick(form.DivListBox, Qt::Key_Return);
    EXPECT_EQ(form.SelectedDivisionText(), "(500) WEST");
}

TEST_F(SelDivTest, ShownModallyThroughTheSeam) {
    InstallSignOnWindows();
    Offer({"1^MAIN^9^0", "2^EAST^10^0"});
    const test::ModalPoll window = test::WhenModal<TSelDivForm>([](TSelDivForm& form) {
        form.DivListBox->setCurrentRow(1);
        QTest::keyClick(&form, Qt::Key_Return); // the default button
    });
    // The call blocks until the window closes and returns the text of the entry, not just its
    // number. Row 1 of the sorted list is "(9) MAIN".
    EXPECT_EQ(CurrentSignOnUi()->ShowDivisionWindow(offered), "(9) MAIN");
    EXPECT_TRUE(window.Acted());
}

TEST_F(SelDivTest, BringApplicationToFrontShowsAndRestoresTheMainWindow) {
    InstallSignOnWindows();
    SetApplicationMainWindow(nullptr);
    EXPECT_TRUE(CurrentSignOnUi()->BringApplicationToFront()); // no main window: nothing to do

    QMainWindow main;
    SetApplicationMainWindow(&main);
    EXPECT_TRUE(CurrentSignOnUi()->BringApplicationToFront());
    EXPECT_TRUE(main.isVisible());

    main.showMinimized();
    EXPECT_TRUE(CurrentSignOnUi()->BringApplicationToFront());
    EXPECT_FALSE(main.isMinimized());
    // The main window is a local object, so it is unregistered before it is destroyed and later
    // tests do not find it.
    SetApplicationMainWindow(nullptr);
}

} // namespace
} // namespace orvek
