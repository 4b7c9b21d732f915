/*
 * Checks that a BusyCursor shows the hourglass for its scope and puts the arrow back when the
 * scope ends, normally or by an exception. The fixture installs a recording backend before each
 * test, so cursor changes made through the ui layer land in a list. The tests compare that list as
 * well as the final cursor, because a redundant change would leave the same cursor showing.
 */
#include "platform/Ui.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace orvek::ui {
namespace {

class RecordingBackend final : public Backend {
public:
    Cursor GetCursor() override { return cursor; }
    void SetCursor(Cursor c) override {
        cursor = c;
        changes.push_back(c);
    }
    void ProcessMessages() override {}
    Answer ShowMessageBox(const MessageBoxRequest&) override { return Answer::Ok; }
    void Terminate() override {}

    Cursor cursor = Cursor::Arrow;
    std::vector<Cursor> changes;
};

class BusyCursorTest : public ::testing::Test {
protected:
    void SetUp() override { InstallBackend(&backend); }
    // The backend is a member of the fixture, so it is uninstalled before it is destroyed and no
    // pointer to it stays behind.
    void TearDown() override { InstallBackend(nullptr); }
    RecordingBackend backend;
};

TEST_F(BusyCursorTest, ShowsTheHourglassAndRestoresTheArrowOnEveryWayOut) {
    {
        BusyCursor busy;
        EXPECT_EQ(backend.cursor, Cursor::HourGlass);
    }
    EXPECT_EQ(backend.cursor, Cursor::Arrow);

    EXPECT_THROW(
        {
            BusyCursor busy;
            throw std::runtime_error("step failed");
        },
        std::runtime_error);
    EXPECT_EQ(backend.cursor, Cursor::Arrow);
    EXPECT_EQ(backend.changes, (std::vector<Cursor>{Cursor::HourGlass, Cursor::Arrow,
                                                    Cursor::HourGlass, Cursor::Arrow}));
}

TEST_F(BusyCursorTest, LeavesACursorAloneThatItDidNotChange) {
    struct Case {
        Cursor before;
        bool wanted;
    };
    for (const Case c : {Case{Cursor::HourGlass, true}, Case{Cursor::Arrow, false}}) {
        // Written to the field directly, so preparing a case adds nothing to the recorded changes.
        backend.cursor = c.before;
        backend.changes.clear();
        { BusyCursor busy(c.wanted); }
        EXPECT_EQ(backend.cursor, c.before);
        EXPECT_TRUE(backend.changes.empty());
    }

    // Restored early (or by an error report meanwhile): the arrow is not set a second time.
    backend.cursor = Cursor::Arrow;
    backend.changes.clear();
    {
        BusyCursor busy;
        SetCursor(Cursor::Arrow);
    }
    EXPECT_EQ(backend.changes, (std::vector<Cursor>{Cursor::HourGlass, Cursor::Arrow}));
}

} // namespace
} // namespace orvek::ui
