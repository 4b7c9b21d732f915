// The help file shipped with the program, shown in the help window at the topic of each help
// context the program asks for.

#include "platform/qt/HelpViewer.h"
#include "platform/Ui.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/TempDir.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <gtest/gtest.h>

using namespace orvek;
using orvek::test::TempDir;

namespace {

class HelpWindow : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = dir_.Write("pemlo.hlp", test::ReadFile(ORVEK_TEST_HELP_FILE));
        ui::SetHelpFile(file_);
        ui::ClearShownMessageBoxes();
    }
    void TearDown() override {
        delete ui::CurrentHelpWindow();
        ui::SetHelpFile({});
    }

    // Whether the block holding `heading` lies in the browser's visible area.
    static bool HeadingVisible(QTextBrowser* browser, const QString& heading) {
        QTextDocument* doc = browser->document();
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
            if (b.text() != heading)
                continue;
            const QRectF r = doc->documentLayout()->blockBoundingRect(b);
            const int top = browser->verticalScrollBar()->value();
            return r.top() >= top && r.bottom() <= top + browser->viewport()->height();
        }
        ADD_FAILURE() << "no heading " << heading.toStdString();
        return false;
    }

    TempDir dir_;
    std::string file_;
};

} // namespace

TEST_F(HelpWindow, OpensAtTheTopicOfEachContext) {
    struct Case {
        int context;
        const char* heading;
    };
    const Case cases[] = {
        {1, "Signing on"},      {2, "Sign-on Properties"}, {4, "Defaults and choosing a server"},
        {1, "Signing on"},      // back up the file again
        {9, "Kestrane Upload"}, // no such topic: the file's start, the main window's topic
    };
    for (const Case& c : cases) {
        ui::ShowHelp(c.context);
        ui::HelpViewer* viewer = ui::CurrentHelpWindow();
        ASSERT_NE(viewer, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer));
        QTextBrowser* browser = viewer->Browser();
        EXPECT_EQ(viewer->windowTitle(), "Kestrane Upload Help");
        EXPECT_EQ(browser->source().toLocalFile().toStdString(), file_);
        EXPECT_TRUE(HeadingVisible(browser, QString::fromLatin1(c.heading))) << c.context;
        EXPECT_EQ(HeadingVisible(browser, QStringLiteral("Kestrane Upload")), c.context == 9)
            << c.context;
    }
    // One window serves every request.
    int viewers = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        viewers += qobject_cast<ui::HelpViewer*>(w) && w->isVisible();
    EXPECT_EQ(viewers, 1);
    EXPECT_TRUE(ui::ShownMessageBoxes().empty());

    // Escape closes it, and the window is freed.
    QPointer<ui::HelpViewer> viewer = ui::CurrentHelpWindow();
    QApplication::setActiveWindow(viewer);
    QTest::keyClick(viewer->Browser(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return viewer.isNull(); }));
}

TEST_F(HelpWindow, AboveAModalDialogItBelongsToTheDialogAndGoesWithIt) {
    auto* dialog = new QDialog;
    dialog->setGeometry(20, 20, 200, 100);
    QPointer<ui::HelpViewer> viewer;
    QWidget* owner = nullptr;
    test::WhenModal([&](QWidget*) {
        ui::ShowHelp(4);
        viewer = ui::CurrentHelpWindow();
        owner = viewer ? viewer->parentWidget() : nullptr;
        EXPECT_TRUE(viewer && viewer->isVisible());
        // Beside the dialog, which stays readable.
        if (viewer) {
            EXPECT_FALSE(viewer->frameGeometry().intersects(dialog->frameGeometry()));
        }
        dialog->accept();
    });
    dialog->exec();
    // The dialog blocks every window but its own: the viewer must be one of them.
    EXPECT_EQ(owner, dialog);
    ASSERT_TRUE(viewer);
    delete dialog;
    EXPECT_FALSE(viewer);
    EXPECT_EQ(ui::CurrentHelpWindow(), nullptr);
}

TEST_F(HelpWindow, MissingFileIsSaidAndNoWindowOpens) {
    ui::SetHelpFile(dir_.File("none.hlp"));
    ui::QueueAnswer(ui::Answer::Ok);
    ui::ShowHelp(1);
    ASSERT_EQ(ui::ShownMessageBoxes().size(), 1u);
    EXPECT_NE(ui::ShownMessageBoxes()[0].text.find("none.hlp"), std::string::npos);
    EXPECT_EQ(ui::CurrentHelpWindow(), nullptr);
}
