// The application's general error report and termination, through the Qt back end.

#include "app/MainForm.h"
#include "platform/Errors.h"
#include "platform/Ui.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/ModalDriver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

using namespace orvek;
using namespace orvek::app;

TEST(Application, TheGeneralErrorReportIsAMessageBoxCaptionedWithTheTitle) {
    QString caption;
    QString text;
    orvek::test::WhenModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        caption = box->windowTitle();
        text = box->text();
        box->accept();
    });
    ui::Guarded([] { throw EFileError("Cannot open file \"C:\\x.DAT\". Permission denied"); });
    EXPECT_EQ(caption, "KESTRANE UPLOAD");
    EXPECT_EQ(text, "Cannot open file \"C:\\x.DAT\". Permission denied");
}

TEST(Application, TerminatingInsideTheWindowsCreationEndsTheLoopAsSoonAsItStarts) {
    orvek::test::TempDrive drive;
    drive.Put("20041234567891$RTQ349AV.DAT", "");
    drive.Put("20041234567891$RTQ0AV.DAT", ""); // the first by name, and it passes
    ui::ResetTerminateRequest();
    TForm1::SetUploadProcedure([](TForm1&) { ui::TerminateApplication(); });
    TForm1 form;
    TForm1::SetUploadProcedure(nullptr);
    EXPECT_TRUE(ui::TerminateRequested());
    bool timedOut = false;
    // A timer of this case's own: one left armed would end, seconds later, the event loop of
    // whatever case runs then (and of every case after it) and write to this case's stack.
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] {
        timedOut = true;
        QApplication::exit(1);
    });
    limit.start(5000);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(timedOut);
    EXPECT_LT(clock.elapsed(), 2000);
    ui::ResetTerminateRequest();
}
