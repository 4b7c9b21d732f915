// The main window's controls, menu, shortcut keys and size.

#include "app/MainForm.h"
#include "broker/core/RPCBroker.h"
#include "platform/Errors.h"
#include "platform/Ui.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/Raised.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace orvek;
using namespace orvek::app;
using orvek::test::TempDrive;

namespace {
// Drives the main window from outside: a test builds a TForm1 over a temporary drive, then reads
// its controls, menu actions, size and broker, or sends it keys. The drive is declared before the
// form, because it must exist when the form's start-up check runs and must outlive the form. A
// modal dialog holds up the call that opens it, so its handler, CancelDialog or a lambda, is
// registered with WhenModal before the key is sent. The terminate request, the recorded message
// boxes and the upload procedure outlast a form, so tests that use them reset them.
void CancelDialog(QWidget* dialog) {
    ASSERT_NE(qobject_cast<QDialog*>(dialog), nullptr);
    static_cast<QDialog*>(dialog)->reject();
}
} // namespace

TEST(MainForm, ControlsAndMenuCarryTheirNames) {
    TempDrive drive;
    TForm1 form;
    EXPECT_EQ(form.windowTitle(), "KESTRANE UPLOAD UTILITY");
    // The error list, the search's lists and the sample lines are made when first used.
    const std::initializer_list<const char*> onFirstUse = {
        "ListBox2", "DriveComboBox1", "DirectoryListBox1", "FileListBox1", "ListBox3"};
    // These lookups must come before the members are used through -> further down, since that use
    // is what makes the controls.
    for (const char* name : onFirstUse)
        EXPECT_EQ(form.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_EQ(form.folderList.IfMade(), nullptr);
    EXPECT_EQ(form.socketErrorList->objectName(), "ListBox2");
    EXPECT_EQ(form.fileList->objectName(), "FileListBox1"); // with the drive and folder lists
    EXPECT_EQ(form.sampleLines->objectName(), "ListBox3");
    for (const char* name : {"Memo1", "ListBox1", "Animate1", "Label1", "Label2", "BitBtn2"})
        ASSERT_NE(form.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
    for (const char* name :
         {"Memo1", "ListBox1", "Animate1", "Label1", "Label2", "BitBtn2", "ListBox2",
          "DriveComboBox1", "DirectoryListBox1", "FileListBox1", "ListBox3"}) {
        QWidget* w = form.findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(w, nullptr) << name;
        // The form is not shown in this test, so isVisible() would be false for all of them;
        // isHidden() reads the control's own state. The name is wrapped in std::string to compare
        // characters, not pointers.
        EXPECT_EQ(w->isHidden(), std::string(name) != "Memo1") << name; // only the messages view
    }
    // folderList has not been used through -> here: making fileList made it too, and the member
    // must hold the same object that the lookup finds.
    EXPECT_EQ(form.findChild<QWidget*>(QStringLiteral("DirectoryListBox1")),
              form.folderList.IfMade());
    struct Item {
        QAction* action;
        const char* name;
        const char* caption;
        QKeySequence key;
        // Visible and enabled are separate expectations: the three TEST items are hidden yet must
        // count as enabled, as their keys have to work.
        bool visible;
        bool enabled;
    };
    const Item items[] = {
        {form.findInvoiceItem, "FindInvoice1", "Find Invoice", QKeySequence(Qt::CTRL | Qt::Key_F),
         true, true},
        {form.uploadItem, "Upload1", "&Upload", QKeySequence(Qt::CTRL | Qt::Key_U), false, false},
        {form.exitItem, "EXIT2", "E&XIT", QKeySequence(Qt::CTRL | Qt::Key_X), true, true},
        {form.aboutItem, "ABOUT1", "ABOUT", QKeySequence(Qt::Key_F1), true, true},
        {form.test1Item, "TestInterface1", "TEST1", QKeySequence(Qt::CTRL | Qt::Key_F1), false,
         true},
        {form.test2Item, "TEST21", "TEST2", QKeySequence(Qt::CTRL | Qt::Key_F2), false, true},
        {form.test3Item, "TEST31", "TEST3", QKeySequence(Qt::CTRL | Qt::Key_F3), false, true},
        {form.errorMessagesItem, "ErrorMessages1", "Error Messages", QKeySequence(), true, true},
    };
    for (const Item& i : items) {
        EXPECT_EQ(i.action->objectName(), i.name);
        EXPECT_EQ(i.action->text(), i.caption) << i.name;
        EXPECT_EQ(i.action->shortcut(), i.key) << i.name;
        EXPECT_EQ(i.action->isVisible(), i.visible) << i.name;
        // Find Invoice is enabled by the start-up check because the drive holds no invoice.
        EXPECT_EQ(TForm1::ItemEnabled(i.action), i.enabled) << i.name;
    }
    EXPECT_EQ(form.fileMenu->title(), "FILE");
    EXPECT_EQ(form.helpMenu->title(), "HELP");
    EXPECT_EQ(form.menuBar()->actions().size(), 2);
}

TEST(MainForm, ShortcutKeysGoToTheFirstItemThatCarriesThem) {
    TempDrive drive;
    TForm1 form;
    QSignalSpy commands(&form, &TForm1::CommandInvoked);
    QSignalSpy uploads(&form, &TForm1::UploadInvoked);

    // Hidden items fire through their keys.
    EXPECT_TRUE(form.DispatchShortcut(QKeySequence(Qt::CTRL | Qt::Key_F1)));
    // TEST2 and TEST3 open the save dialog: cancelled here.
    orvek::test::WhenModal(CancelDialog);
    EXPECT_TRUE(form.DispatchShortcut(QKeySequence(Qt::CTRL | Qt::Key_F2)));
    orvek::test::WhenModal(CancelDialog);
    EXPECT_TRUE(form.DispatchShortcut(QKeySequence(Qt::CTRL | Qt::Key_F3)));
    // F1 is the ABOUT item's: the about box opens.
    QString about;
    orvek::test::WhenModal([&](QWidget* box) {
        about = box->objectName();
        box->close();
    });
    EXPECT_TRUE(form.DispatchShortcut(QKeySequence(Qt::Key_F1)));
    EXPECT_EQ(about, "frmOrvekAbout");
    // Four keys were accepted above but three commands are counted, so an accepted shortcut does
    // not necessarily emit CommandInvoked.
    ASSERT_EQ(commands.count(), 3);
    EXPECT_EQ(commands[0][0].toString(), "TestInterface1");

    // Ctrl+U is the FILE title's, even with the Upload item enabled.
    TForm1::SetItemEnabled(form.uploadItem, true);
    EXPECT_FALSE(form.DispatchShortcut(QKeySequence(Qt::CTRL | Qt::Key_U)));
    EXPECT_EQ(uploads.count(), 0);

    // A disabled item does nothing.
    TForm1::SetItemEnabled(form.findInvoiceItem, false);
    EXPECT_FALSE(form.DispatchShortcut(QKeySequence(Qt::CTRL | Qt::Key_F)));
    EXPECT_EQ(commands.count(), 3);
}

TEST(MainForm, RealKeyPressesReachTheDispatch) {
    TempDrive drive;
    TForm1 form;
    form.show();
    QApplication::setActiveWindow(&form);
    // Activation is asynchronous, so the keys are held back until the window system has made the
    // form active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QSignalSpy commands(&form, &TForm1::CommandInvoked);
    orvek::test::WhenModal(CancelDialog);
    QTest::keyClick(&form, Qt::Key_F2, Qt::ControlModifier);
    QApplication::setActiveWindow(&form); // back from the dialog
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(&form, Qt::Key_U, Qt::ControlModifier);
    ASSERT_EQ(commands.count(), 1);
    EXPECT_EQ(commands[0][0].toString(), "TEST21");

    // The request is kept outside the form, so one left by an earlier test would make the check
    // below pass by itself.
    ui::ResetTerminateRequest();
    QTest::keyClick(&form, Qt::Key_X, Qt::ControlModifier);
    EXPECT_TRUE(ui::TerminateRequested());
    ui::ResetTerminateRequest();
}

// A menu opened and closed with Escape leaves the keyboard with the menu bar: the keys still work.
TEST(MainForm, KeysWorkWhileTheMenuBarHasTheKeyboard) {
    TempDrive drive;
    TForm1 form;
    form.show();
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    // Setting the focus directly stands in for opening a menu and leaving it with Escape.
    form.menuBar()->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), form.menuBar());
    QSignalSpy commands(&form, &TForm1::CommandInvoked);
    QTest::keyClick(form.menuBar(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_EQ(commands.count(), 1);
    EXPECT_EQ(commands[0][0].toString(), "FindInvoice1");
    ui::ResetTerminateRequest();
    QTest::keyClick(form.menuBar(), Qt::Key_X, Qt::ControlModifier);
    EXPECT_TRUE(ui::TerminateRequested());
    ui::ResetTerminateRequest();
}

TEST(MainForm, TheWindowFitsTheVisibleControls) {
    TempDrive drive;
    TForm1 form;
    EXPECT_EQ(form.centralWidget()->size(), QSize(405, 103));
    form.invoiceLines->show(); // 12, 0; 349 x 145
    // The fit to the controls runs from the event loop after a show or hide, so the new size can
    // be read only after this.
    QApplication::processEvents();
    // The size follows the furthest right and bottom edges of the visible controls: the messages
    // still reach 405, while the invoice lines end at 0 + 145.
    EXPECT_EQ(form.centralWidget()->size(), QSize(405, 145));
    form.messages->hide();
    QApplication::processEvents();
    // With the messages hidden the invoice lines alone count: 12 + 349 = 361 wide.
    EXPECT_EQ(form.centralWidget()->size(), QSize(361, 145));
    EXPECT_EQ(form.height(), 145 + form.menuBar()->sizeHint().height());
}

TEST(MainForm, ClosingTheWindowTerminatesTheApplication) {
    TempDrive drive;
    TForm1 form;
    form.show();
    // Reset after show() and just before close(), so that a request from the start-up cannot pass
    // for one from the closing.
    ui::ResetTerminateRequest();
    form.close();
    EXPECT_TRUE(ui::TerminateRequested());
    ui::ResetTerminateRequest();
}

TEST(MainForm, OwnsItsBrokerWithTheWindowsSettings) {
    TempDrive drive;
    TForm1 form;
    ASSERT_NE(form.RPCBroker1, nullptr);
    TRPCBroker& broker = *form.RPCBroker1;
    EXPECT_EQ(broker.Name(), "RPCBroker1");
    EXPECT_EQ(broker.parent(), &form);
    EXPECT_TRUE(broker.ClearParameters());
    EXPECT_TRUE(broker.ClearResults());
    EXPECT_FALSE(broker.Connected());
    EXPECT_EQ(broker.ListenerPort(), 9200);
    EXPECT_EQ(broker.RpcVersion(), "0");
    EXPECT_EQ(broker.Server(), kDefaultServer);
    EXPECT_EQ(broker.TimeLimit(), 30);
    // A missing subscript is named through the broker that owns the list.
    broker.Param()[0].Kind = pkList;
    // The lambda reads a key that was never added; the message spells the whole path, from the
    // owner's Name() through the parameter index to the key.
    EXPECT_EQ(test::Raised<Exception>([&] { (void)broker.Param()[0].Mult.Item("KEY"); }).Message(),
              "RPCBroker1.Param[0].Mult[KEY]\r\nis undefined");
}

// The setting is read from a hive file while the form is built. A value that is no integer must
// leave the form without a broker, show one message box, request the end of the program and keep
// the start-up check away from the invoice.
TEST(MainForm, ABrokerSettingOfTheWrongFormIsReportedAndEndsTheProgram) {
    struct Case {
        // The text goes into the hive as it stands, so the first case keeps the space after 9200,
        // and that space alone must make the conversion fail.
        const char* value; // as the hive file writes it
        const char* message;
    };
    // The conversion's message, then the setting, its key and its file.
    const Case cases[] = {
        {"\"ListenerPort\"=\"9200 \"", "'9200 ' is not a valid integer value"},
        {"\"ListenerPort\"=\"abc\"", "'abc' is not a valid integer value"},
        {"\"ClearParameters\"=\"yes\"", "'yes' is not a valid integer value"},
    };
    for (const Case& c : cases) {
        TempDrive drive;
        drive.Put("20041234567891$RTQ0AV.DAT", ""); // would pass: nothing may run without a broker
        orvek::test::TempDir hives;
        const std::string hklm = hives.Write(
            "HKLM.reg",
            std::string("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Orvek\\Broker]\r\n") +
                c.value + "\r\n");
        orvek::test::ScopedEnv env("ORVEK_HKLM", hklm);
        int uploads = 0;
        // The procedure is set for the class and captures this pass's counter by reference, so it
        // must be cleared before the counter goes out of scope.
        TForm1::SetUploadProcedure([&](TForm1&) { ++uploads; });
        ui::ResetTerminateRequest();
        ui::ClearShownMessageBoxes();
        // Queued before the form is built, because the box appears inside the constructor.
        ui::QueueAnswer(ui::Answer::Ok);
        {
            TForm1 form;
            EXPECT_EQ(form.RPCBroker1, nullptr) << c.value;
            ASSERT_EQ(ui::ShownMessageBoxes().size(), 1u) << c.value;
            EXPECT_EQ(ui::ShownMessageBoxes()[0].text,
                      std::string(c.message) + "\nThe setting " + c.value +
                          " in [HKEY_LOCAL_MACHINE\\Software\\Orvek\\Broker] of the file " + hklm +
                          " is not a number.");
            EXPECT_TRUE(ui::TerminateRequested()) << c.value;
            EXPECT_EQ(uploads, 0) << c.value;
            EXPECT_TRUE(drive.Has("20041234567891$RTQ0AV.DAT")) << c.value;
        }
        TForm1::SetUploadProcedure(nullptr);
        ui::ResetTerminateRequest();
        // Left in the queue, the quit could reach an event loop of a later case or test and end it
        // early.
        QCoreApplication::removePostedEvents(qApp); // the queued quit of this case
    }
}
