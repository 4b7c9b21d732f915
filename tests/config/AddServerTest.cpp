// The Add Server dialog alone: what it refuses, with which message, and that it then stays open
// with what was typed; what it takes.

#include "broker/config/AddServer.h"
#include "platform/Ui.h"
#include "platform/qt/QtUi.h"

#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace orvek {
namespace {

// The queued answers and recorded message boxes live outside the fixture and outlast a test.
// Clearing them on both sides keeps an unused answer or an old box from reaching the next test.
class AddServerTest : public ::testing::Test {
protected:
    AddServerTest() { ui::ClearShownMessageBoxes(); }
    ~AddServerTest() override {
        ui::ClearQueuedAnswers();
        ui::ClearShownMessageBoxes();
    }
};

TEST_F(AddServerTest, RefusesAnEntryThatCouldNotBeUsedAndStaysOpenWithWhatWasTyped) {
    const std::string noHost = "Enter the server's name or address.";
    const std::string badHost = "The server's name or address may not contain a comma or spaces.";
    const std::string badPort = "The port number must be a whole number from 1 to 65535.";
    struct Case {
        const char* host;
        const char* port;
        std::string message;
    };
    // With both fields empty the host message is expected, so the host is checked before the port.
    // The port cases include 65536, just over the limit, a number too large for 64 bits, and forms
    // such as "+80" and " 9200" that lenient number parsers accept.
    const Case cases[] = {
        {"", "9200", noHost},
        {"", "", noHost},
        {"host.example,9200", "9200", badHost},
        {"my host", "9200", badHost},
        {" host.example", "9200", badHost},
        {"host.example\t", "9200", badHost},
        {"host.example", "", badPort},
        {"host.example", "0", badPort},
        {"host.example", "65536", badPort},
        {"host.example", "99999999999999999999", badPort},
        {"host.example", "-1", badPort},
        {"host.example", "+80", badPort},
        {"host.example", "92a0", badPort},
        {"host.example", " 9200", badPort},
        {"host.example", "9200 ", badPort},
        {"host.example", "9200.0", badPort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("host \"") + c.host + "\", port \"" + c.port + "\"");
        ui::ClearShownMessageBoxes();
        // The answer has to be queued before the click, because the message box comes up during
        // it.
        ui::QueueAnswer(ui::Answer::Ok);
        TfrmAddServer form;
        form.show();
        form.edtAddress->setText(ToQString(c.host));
        form.edtPortNumber->setText(ToQString(c.port));
        form.bbtnOK->click();
        EXPECT_TRUE(form.isVisible());
        // A new dialog's result is already Rejected, so this only rules out an accept; the
        // visibility check shows that it stayed open.
        EXPECT_NE(form.result(), QDialog::Accepted);
        // An ASSERT, because the next line indexes the list; a failure here also skips the
        // remaining cases.
        ASSERT_EQ(ui::ShownMessageBoxes().size(), 1u);
        EXPECT_EQ(ui::ShownMessageBoxes()[0].text, c.message);
        EXPECT_EQ(FromQString(form.edtAddress->text()), c.host);
        EXPECT_EQ(FromQString(form.edtPortNumber->text()), c.port);
    }
}

TEST_F(AddServerTest, TakesAHostAndAPortFrom1To65535AsTyped) {
    // Covers both ends of the port range, and "00080", whose leading zeros are accepted and must
    // come back unchanged in the entry.
    const std::pair<const char*, const char*> cases[] = {
        {"host.example", "9200"}, {"10.0.0.1", "1"}, {"h", "65535"}, {"Host-2.Example", "00080"}};
    for (const auto& [host, port] : cases) {
        SCOPED_TRACE(host);
        TfrmAddServer form;
        form.show();
        form.edtAddress->setText(host);
        form.edtPortNumber->setText(port);
        form.bbtnOK->click();
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(form.result(), QDialog::Accepted);
        EXPECT_EQ(form.Entry(), std::string(host) + "," + port);
    }
    // Nothing clears the list between cases, so this one check covers all of them.
    EXPECT_TRUE(ui::ShownMessageBoxes().empty());
}

} // namespace
} // namespace orvek
