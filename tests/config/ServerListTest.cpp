// SelectServer and the Connect To dialog, offscreen, on real hive files: the merged list, the
// default entry, confirm and the ways to cancel, the help file, and adding a server.

#include "broker/config/ServerList.h"
#include "broker/config/AddServer.h"
#include "broker/config/RpcConfig.h"
#include "broker/settings/Registry.h"
#include "platform/Errors.h"
#include "platform/Ui.h"
#include "platform/qt/QtUi.h"
#include "tests/config/ServerListTestSupport.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/Unprivileged.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace orvek {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Servers are stored as value names with empty data, so listing the names of the key gives the
// entries of one hive. The list holds nothing from the other root, which lets a test tell where an
// entry was stored.
std::vector<std::string> Names(HKEY root) {
    TextList names;
    RegistryValueNames(root, kServersKey, names);
    return names.Lines();
}

// Copies the item texts out, so the list can still be compared after the dialog has closed.
std::vector<std::string> Items(const QComboBox& box) {
    std::vector<std::string> items;
    for (int i = 0; i < box.count(); ++i)
        items.push_back(FromQString(box.itemText(i)));
    return items;
}

// What the dialog showed when it opened.
struct Seen {
    std::vector<std::string> items;
    // Keeps -1, Qt's index for no selection, when no dialog was seen.
    int selected = -1;
    std::string port;
    // Text of the address label, which is the lookup's result for a host name and the address
    // itself for a dotted one.
    std::string address;
    std::string helpFile;
    bool onTop = false;
};

// Runs SelectServer; `act` gets the dialog once it is modal, after what it shows is noted.
struct Outcome {
    int result = 0;
    Seen seen;
    // Stays false when the dialog never came up. Tests assert it first, since `seen` then holds
    // only defaults.
    bool acted = false;
};
// SelectServer does not return while its dialog is open, so the poll is set up beforehand and its
// callback runs inside the dialog's own event loop. `act` has to close the dialog, or the call
// goes on waiting. An exception from SelectServer passes through to the test.
Outcome RunSelectServer(std::string& host, std::string& port,
                        const std::function<void(TrpcConfig&)>& act) {
    Outcome run;
    const test::ModalPoll poll = test::WhenModalWidget(
        [](QWidget* w) { return qobject_cast<TrpcConfig*>(w) != nullptr; },
        [&run, act](QWidget* w) {
            auto& dialog = *qobject_cast<TrpcConfig*>(w);
            // The values follow the order of the fields in Seen, so a field added or moved there
            // must be added or moved here too. They are copied before `act` can change the
            // selection or close the dialog.
            run.seen = {Items(*dialog.cboServer),
                        dialog.cboServer->currentIndex(),
                        FromQString(dialog.pnlPort->text()),
                        FromQString(dialog.pnlAddress->text()),
                        ui::HelpFile(),
                        dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint)};
            act(dialog);
        },
        5000, true);
    run.result = SelectServer(host, port);
    // Read after SelectServer has returned, when the callback has had its chance to run.
    run.acted = poll.Acted();
    return run;
}

void Cancel(TrpcConfig& dialog) {
    dialog.btnCancel->click();
}

class ServerListTest : public ::testing::Test {
protected:
    ServerListTest() {
        // Shown boxes and help requests are kept outside the fixture, so whatever an earlier test
        // left would otherwise count in this one.
        ui::ClearShownMessageBoxes();
        ui::ClearHelpRequests();
        // Names below .invalid never resolve; a slow name service must not slow the tests down.
        SetLookupTimeLimit(std::chrono::seconds(3));
    }
    ~ServerListTest() override {
        // Keeps the three seconds set in the constructor from reaching tests outside this fixture.
        SetLookupTimeLimit({});
        ui::ClearQueuedAnswers();
        ui::ClearShownMessageBoxes();
    }

    // Writes each entry, "host,port" or just "host", as the name of a value with empty data. The
    // order given here is the order in which the tests expect the dialog to list them.
    static void Machine(const std::vector<std::string>& entries) {
        for (const auto& e : entries)
            RegistryWrite(HKEY_LOCAL_MACHINE, kServersKey, e, "");
    }
    static void User(const std::vector<std::string>& entries) {
        for (const auto& e : entries)
            RegistryWrite(HKEY_CURRENT_USER, kServersKey, e, "");
    }

    // As a member it is set up before the constructor's body and outlives the destructor's body,
    // so registry calls in a test go to the fresh folder. Each test gets its own fixture and so
    // starts with no servers.
    test::Hives hives;
};

TEST_F(ServerListTest, NoServerAnywhereShowsAndStoresTheDefaultEntry) {
    std::string host = "kept", port = "kept";
    const Outcome run = RunSelectServer(host, port, Cancel);
    ASSERT_TRUE(run.acted);
    EXPECT_THAT(run.seen.items, ElementsAre("orvek-server,9200"));
    EXPECT_EQ(run.seen.selected, 0);
    EXPECT_EQ(run.seen.port, "9200");
    EXPECT_TRUE(run.seen.onTop);
    // The default goes to the machine-wide hive; the user's stays empty.
    EXPECT_THAT(Names(HKEY_LOCAL_MACHINE), ElementsAre("orvek-server,9200"));
    EXPECT_TRUE(Names(HKEY_CURRENT_USER).empty());
}

// Runs in a child as a user who may not write the machine-wide hive.
ORVEK_CHILD_TEST_F(ServerListTest, ReadOnlyMachineHiveChild) {
    // The fixture has just pointed ORVEK_HKLM at a fresh folder of the child's own. This replaces
    // it with the read-only hive the parent prepared, for the rest of the test.
    const test::ScopedEnv machine("ORVEK_HKLM", std::getenv("SERVER_LIST_TEST_HKLM"));
    std::string host, port;
    const Outcome run = RunSelectServer(host, port, [](TrpcConfig& d) { d.btnOk->click(); });
    ASSERT_TRUE(run.acted);
    EXPECT_THAT(run.seen.items, ElementsAre("orvek-server,9200"));
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(host, "orvek-server");
    EXPECT_EQ(port, "9200");
    // The default was offered and could be confirmed although it was never stored.
    EXPECT_TRUE(Names(HKEY_LOCAL_MACHINE).empty());
}

TEST_F(ServerListTest, ReadOnlyMachineHiveShowsTheDefaultWithoutStoringIt) {
    // Keeps a child run from starting a child of its own.
    if (test::InChildRun())
        GTEST_SKIP();
    namespace fs = std::filesystem;
    fs::create_directories(hives.Dir().File("etc"));
    hives.Dir().Write("etc/HKEY_LOCAL_MACHINE.reg", "REGEDIT4\r\n\r\n");
    // The other user needs to pass through the temporary folder to reach the hive at all.
    ASSERT_EQ(chmod(hives.Dir().Path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(hives.MachineFile().c_str(), 0444), 0);
    // The folder is made read-only as well as the file, because a user who may write to a folder
    // can replace a read-only file in it.
    ASSERT_EQ(chmod(hives.Dir().File("etc").c_str(), 0555), 0);
    const test::ScopedEnv forChild("SERVER_LIST_TEST_HKLM", hives.MachineFile());
    EXPECT_EQ(test::RunTestUnprivileged("ServerListTest.ReadOnlyMachineHiveChild"), 0);
    // Entries can be removed only from a writable folder, so this lets the temporary folder be
    // cleaned up. The check on the child above is an EXPECT, so this line is reached even when the
    // child fails.
    ASSERT_EQ(chmod(hives.Dir().File("etc").c_str(), 0755), 0);
    EXPECT_EQ(test::ReadFile(hives.MachineFile()), "REGEDIT4\r\n\r\n");
}

TEST_F(ServerListTest, MachineWideServersFirstThenTheUsersNotListedYet) {
    Machine({"Alpha.invalid,9200", "10.0.0.7,9201", "Beta.invalid,9300"});
    // Entries are compared whole and without regard to letter case. "beta.INVALID,9300" and
    // "ALPHA.invalid,9200" match machine-wide entries and are left out; "alpha.invalid,9999"
    // differs in its port and stays. The second spelling of gamma adds no further item.
    User({"beta.INVALID,9300", "Gamma.invalid,9400", "ALPHA.invalid,9200", "alpha.invalid,9999",
          "gamma.invalid,9400"});
    std::string host, port;
    const Outcome run = RunSelectServer(host, port, Cancel);
    EXPECT_THAT(run.seen.items,
                ElementsAre("Alpha.invalid,9200", "10.0.0.7,9201", "Beta.invalid,9300",
                            "Gamma.invalid,9400", "alpha.invalid,9999"));
    // Nothing is written when a server is listed.
    EXPECT_THAT(Names(HKEY_LOCAL_MACHINE),
                ElementsAre("Alpha.invalid,9200", "10.0.0.7,9201", "Beta.invalid,9300"));
}

TEST_F(ServerListTest, ConfirmHandsBackTheHostAndPortOfTheSelectedEntry) {
    Machine({"10.0.0.5,9300", "10.0.0.6,9301", "10.0.0.7"});
    struct Case {
        const char* what;
        int downs; // arrow-down presses on the list before OK
        const char* host;
        const char* port;
        const char* address;
    };
    const Case cases[] = {
        {"item 0 as shown", 0, "10.0.0.5", "9300", "10.0.0.5"},
        {"another item chosen", 1, "10.0.0.6", "9301", "10.0.0.6"},
        {"an entry without a port", 2, "10.0.0.7", "", "10.0.0.7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string host = "old", port = "old";
        std::string shownPort, shownAddress;
        const Outcome run = RunSelectServer(host, port, [&](TrpcConfig& d) {
            for (int i = 0; i < c.downs; ++i)
                QTest::keyClick(d.cboServer, Qt::Key_Down);
            // The labels are read while the dialog is still open, before Return ends it.
            shownPort = FromQString(d.pnlPort->text());
            shownAddress = FromQString(d.pnlAddress->text());
            QTest::keyClick(&d, Qt::Key_Return); // OK is the default button
        });
        ASSERT_TRUE(run.acted);
        // Every run opens on the first entry again; the choice confirmed in the case before is not
        // remembered.
        EXPECT_EQ(run.seen.address, "10.0.0.5");
        EXPECT_EQ(shownPort, c.port);
        EXPECT_EQ(shownAddress, c.address);
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(host, c.host);
        // For the entry without a comma this checks that "old" was replaced by an empty text, not
        // left standing.
        EXPECT_EQ(port, c.port);
    }
}

TEST_F(ServerListTest, CancelEscapeAndTheCloseButtonReturn2AndLeaveTheCallersTexts) {
    Machine({"10.0.0.5,9300", "10.0.0.6,9301"});
    const std::pair<const char*, std::function<void(TrpcConfig&)>> cases[] = {
        {"Cancel", Cancel},
        {"Escape", [](TrpcConfig& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"window manager's close", [](TrpcConfig& d) { d.close(); }},
    };
    for (const auto& [what, action] : cases) {
        SCOPED_TRACE(what);
        std::string host = "caller.example", port = "1234";
        const Outcome run = RunSelectServer(host, port, [&action](TrpcConfig& d) {
            QTest::keyClick(d.cboServer, Qt::Key_Down); // a choice made, then given up
            action(d);
        });
        ASSERT_TRUE(run.acted);
        EXPECT_EQ(run.result, 2);
        // The result can still be read from the shared choice after SelectServer has returned.
        EXPECT_EQ(CurrentServerChoice().SelectionResult, 2);
        EXPECT_EQ(host, "caller.example");
        EXPECT_EQ(port, "1234");
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

TEST_F(ServerListTest, TheDialogShowsTheBrokerHelpFileWhileOpenAndPutsTheOldOneBack) {
    Machine({"10.0.0.5,9300"});
    const std::string brokerDr = hives.Dir().File("broker");
    // The dialog takes the folder of its help file from this value, so it must be written before
    // the dialog opens.
    RegistryWrite(HKEY_LOCAL_MACHINE, "Software\\Orvek\\Broker", "BrokerDr", brokerDr);
    ui::SetHelpFile("/opt/app/own.hlp");
    // The help file is missing: that is said in a message box, once for the button, once for F1.
    ui::QueueAnswer(ui::Answer::Ok);
    ui::QueueAnswer(ui::Answer::Ok);
    std::string host, port;
    const Outcome run = RunSelectServer(host, port, [](TrpcConfig& d) {
        d.btnHelp->click();
        QTest::keyClick(d.cboServer, Qt::Key_F1); // where the focus is when the dialog opens
        d.btnOk->click();
    });
    EXPECT_EQ(run.seen.helpFile, brokerDr + "/pemlo.hlp");
    // Checked before the loop, which would pass without comparing anything if no help had been
    // asked for.
    ASSERT_EQ(ui::HelpRequests().size(), 2u);
    for (const ui::HelpRequest& request : ui::HelpRequests()) {
        EXPECT_EQ(request.file, brokerDr + "/pemlo.hlp");
        EXPECT_EQ(request.context, 4);
    }
    EXPECT_EQ(ui::HelpFile(), "/opt/app/own.hlp");
    // The help file is a setting of the whole process and the fixture does not reset it.
    ui::SetHelpFile("");
}

TEST_F(ServerListTest, AHiveThatCannotBeReadIsRaisedWithNothingLeftBehind) {
    // The text lacks the REGEDIT4 header that a hive file starts with, so reading it fails before
    // a dialog is shown.
    hives.Dir().Write("etc/HKEY_LOCAL_MACHINE.reg", "not a hive\r\n");
    ui::SetHelpFile("/opt/app/own.hlp");
    std::string host = "kept", port = "kept";
    EXPECT_THROW(SelectServer(host, port), ERegistryError);
    EXPECT_EQ(ui::HelpFile(), "/opt/app/own.hlp");
    // A pointer left here would refer to the dialog of a run that has ended.
    EXPECT_EQ(CurrentServerChoice().Dialog, nullptr);
    EXPECT_EQ(host, "kept");
    // The unreadable file is left as it was, not overwritten with the default entry.
    EXPECT_EQ(test::ReadFile(hives.MachineFile()), "not a hive\r\n");
    // Nothing of the failed run is in the way of the next.
    hives.Dir().Write("etc/HKEY_LOCAL_MACHINE.reg", "");
    // An empty file is accepted as a hive without values, so the entry can be written into it.
    Machine({"10.0.0.5,9300"});
    EXPECT_EQ(RunSelectServer(host, port, [](TrpcConfig& d) { d.btnOk->click(); }).result, 1);
    EXPECT_EQ(host, "10.0.0.5");
    ui::SetHelpFile("");
}

// Acts on the Add Server dialog that New opens.
void AddThroughNew(TrpcConfig& dialog, const std::string& host, const std::string& port) {
    // The poll is set up before New is clicked, because the click returns only once the Add Server
    // dialog has closed. This runs inside the callback of the outer poll, so two modal dialogs are
    // open at once.
    const test::ModalPoll add =
        test::WhenModalWidget([](QWidget* w) { return qobject_cast<TfrmAddServer*>(w) != nullptr; },
                              [host, port](QWidget* w) {
                                  auto& form = *qobject_cast<TfrmAddServer*>(w);
                                  form.edtAddress->setText(ToQString(host));
                                  form.edtPortNumber->setText(ToQString(port));
                                  form.bbtnOK->click();
                              },
                              3000, true);
    dialog.btnNew->click();
    // Fails the test if the Add Server dialog never appeared, in which case nothing was added.
    EXPECT_TRUE(add.Acted());
}

TEST_F(ServerListTest, AddServerStoresBelowTheUserAppendsSelectsAndShowsIt) {
    Machine({"Alpha.invalid,9200"});
    User({"10.0.0.9,9000"});
    std::vector<std::string> items;
    int selected = -1;
    std::string shownPort, shownAddress;
    std::string host, port;
    const Outcome run = RunSelectServer(host, port, [&](TrpcConfig& d) {
        AddThroughNew(d, "10.1.2.3", "9400");
        AddThroughNew(d, "Alpha.invalid",
                      "9200"); // listed already: listed again, the new one chosen
        AddThroughNew(d, "10.1.2.3", "9400");
        items = Items(*d.cboServer);
        // Two entries were listed at the start and three were added, so the last one has index 4.
        selected = d.cboServer->currentIndex();
        shownPort = FromQString(d.pnlPort->text());
        shownAddress = FromQString(d.pnlAddress->text());
        d.cboServer->setCurrentIndex(2);
        // QComboBox emits `activated` only for a choice made by the user, not for setCurrentIndex,
        // so the handler is called directly. Item 2 is the first of the two equal entries, and OK
        // then confirms that one.
        d.cboServerClick();
        EXPECT_EQ(FromQString(d.pnlPort->text()), "9400");
        EXPECT_EQ(FromQString(d.pnlAddress->text()), "10.1.2.3");
        d.btnOk->click();
    });
    ASSERT_TRUE(run.acted);
    EXPECT_THAT(items, ElementsAre("Alpha.invalid,9200", "10.0.0.9,9000", "10.1.2.3,9400",
                                   "Alpha.invalid,9200", "10.1.2.3,9400"));
    EXPECT_EQ(selected, 4);
    EXPECT_EQ(shownPort, "9400");
    EXPECT_EQ(shownAddress, "10.1.2.3");
    EXPECT_THAT(Names(HKEY_CURRENT_USER),
                ElementsAre("10.0.0.9,9000", "10.1.2.3,9400", "Alpha.invalid,9200"));
    EXPECT_THAT(Names(HKEY_LOCAL_MACHINE), ElementsAre("Alpha.invalid,9200"));
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(host, "10.1.2.3");
    EXPECT_EQ(port, "9400");
}

TEST_F(ServerListTest, AddServerCancelledAddsNothing) {
    Machine({"10.0.0.5,9300"});
    std::vector<std::string> items;
    std::string host, port;
    RunSelectServer(host, port, [&](TrpcConfig& d) {
        const test::ModalPoll add = test::WhenModalWidget(
            [](QWidget* w) { return qobject_cast<TfrmAddServer*>(w) != nullptr; },
            [](QWidget* w) {
                auto& form = *qobject_cast<TfrmAddServer*>(w);
                // The fields are filled in so that Escape has an entry to discard.
                form.edtAddress->setText("10.9.9.9");
                form.edtPortNumber->setText("9");
                QTest::keyClick(&form, Qt::Key_Escape);
            },
            3000, true);
        d.btnNew->click();
        EXPECT_TRUE(add.Acted());
        items = Items(*d.cboServer);
        d.btnCancel->click();
    });
    // This also shows that the outer callback ran, since `items` would otherwise be empty.
    EXPECT_THAT(items, ElementsAre("10.0.0.5,9300"));
    EXPECT_TRUE(Names(HKEY_CURRENT_USER).empty());
}

} // namespace
} // namespace orvek
