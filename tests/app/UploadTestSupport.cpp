/*
 * Sets up what upload tests need: a site with two users, generated invoices, and fixtures that run
 * a test server and the form against it. The form fixture starts the server before it writes that
 * server's port to the registry, and only then creates the form. A test arms an answer to the
 * dialog, runs Upload, then reads the outcome from the shown message boxes and the server's
 * recorded exchanges.
 */
#include "tests/app/UploadTestSupport.h"

#include "broker/core/RPCBroker.h"
#include "broker/settings/Registry.h"
#include "platform/Sockets.h"
#include "platform/Ui.h"
#include "tests/support/SiteBuilder.h"
#include "tools/testserver/WireParser.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>

namespace orvek::test {

testserver::Site UploadSite() {
    return SiteBuilder()
        .User("UPLOADER", "UPLOAD01;UPLOAD02",
              [](testserver::SiteUser& u) {
                  u.Number = "7";
                  u.Name = "UPLOADER,PHARMACY";
              })
        .User("VIEWER", "VIEWER01;VIEWER02",
              [](testserver::SiteUser& u) {
                  u.Number = "8";
                  u.Name = "UPLOADER,PHARMACY";
                  u.MayUpload = false;
              })
        .Build();
}

// Segments are numbered from 1, so InvoiceOf(2) holds "IT1*1*…" and "IT1*2*…"; a count of zero or
// less gives an empty string.
std::string InvoiceOf(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += "IT1*" + std::to_string(i + 1) + "*60*CS*16.8*DS*VN*1234567*ND*12345678901~\r\n";
    return text;
}

void UploadServerTest::SetUp() {
    server.Start();
}

void UploadServerTest::TearDown() {
    EXPECT_EQ(sock::StartupCount(), 0) << "a link was left open";
    const auto violations = server.Violations();
    // The streamed message is evaluated only when the expectation fails, so front() is never
    // called on an empty list.
    EXPECT_TRUE(violations.empty()) << violations.front();
    server.Stop();
}

std::vector<UploadCall> UploadServerTest::UploadCalls() const {
    std::vector<UploadCall> calls;
    std::string previous;
    for (const auto& e : server.Exchanges()) {
        if (e.Procedure == "ZRM UPLOAD") {
            UploadCall call;
            // Only the exchange directly before counts: of two uploads in a row after one context
            // step, the first gets true and the second false.
            call.contextStepBefore = previous == "HVN CREATE CONTEXT";
            // The entries of all parameters go into one flat list in the order received, so a
            // parameter's boundaries are not kept.
            for (const auto& param : e.Message.Params)
                for (const auto& [sub, value] : param.Entries)
                    call.entries.emplace_back(sub, testserver::EntryValue(value));
            calls.push_back(std::move(call));
        }
        previous = e.Procedure;
    }
    return calls;
}

void UploadFormTest::SetUp() {
    UploadServerTest::SetUp();
    RegistryWrite(HKEY_LOCAL_MACHINE, "Software\\Orvek\\Broker\\Servers",
                  "127.0.0.1," + std::to_string(server.Port()), "");
    ui::ResetTerminateRequest();
    ui::ClearQueuedAnswers();
    ui::ClearShownMessageBoxes();
    form = std::make_unique<app::TForm1>();
    form->RPCBroker1->SetSignOnCodes(kUploaderCodes);
}

void UploadFormTest::TearDown() {
    // The form must go before the base TearDown, which expects no link to be open and then stops
    // the server.
    form.reset();
    ui::ClearQueuedAnswers();
    ui::ResetTerminateRequest();
    // The queued quit of a completed upload must not end a later test's dialog.
    QCoreApplication::removePostedEvents(qApp);
    UploadServerTest::TearDown();
}

ModalPoll UploadFormTest::AnswerConnectTo(bool confirm) {
    return WhenModalWidget([](QWidget* w) { return w->objectName() == "rpcConfig"; },
                           [confirm](QWidget* dialog) {
                               auto* button = dialog->findChild<QPushButton*>(
                                   confirm ? QStringLiteral("btnOk") : "btnCancel");
                               ASSERT_NE(button, nullptr);
                               button->click();
                           },
                           5000, true);
}

void UploadFormTest::Upload(const std::string& name) {
    form->InvoicePath = "C:\\" + name;
    ui::Guarded([this] { form->EnableAndInvokeUpload(); });
}

std::vector<std::string> UploadFormTest::Boxes() {
    std::vector<std::string> texts;
    for (const auto& box : ui::ShownMessageBoxes())
        texts.push_back(box.text);
    return texts;
}

} // namespace orvek::test
