// The program kestrane-upload as a user or an administrator starts it: one copy per user at a
// time, a clear line without a display, and the options that answer at a terminal.

#include "app/SingleCopy.h"
#include "platform/Ui.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/Programs.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <signal.h>
#include <sys/stat.h>
#include <thread>

using namespace orvek;
using orvek::app::SingleCopy;
using orvek::test::ScopedEnv;
using orvek::test::TempDir;

namespace {

// A runtime folder of the test's own, as the toolkit wants it: private to the user.
struct RuntimeFolder {
    RuntimeFolder() : env("XDG_RUNTIME_DIR", dir.Path()) { ::chmod(dir.Path().c_str(), 0700); }
    TempDir dir;
    ScopedEnv env;
};

} // namespace

TEST(ProgramStart, OneCopyPerUserAtATime) {
    const RuntimeFolder runtime;
    const test::TempDrive drive; // no invoice yet: the first copy opens its window and waits
    test::Program first({ORVEK_PROGRAM});
    ASSERT_TRUE(first.Started());
    // It answers once its start-up check is done (its event loop runs): its window comes forward.
    ASSERT_TRUE(SingleCopy(runtime.dir.Path()).AskRunningCopyForward(std::chrono::seconds(10)))
        << "the first copy never answered";

    // A file that the check would delete: a later copy must not look at it.
    const std::string invoice = "20041234567891$RTQ1FV.DAT";
    drive.Put(invoice, "x");

    const test::ProgramRun second = test::RunProgram({ORVEK_PROGRAM}, std::nullopt);
    EXPECT_EQ(second.Status, 0) << "the first copy's window came forward: " << second.Err;
    EXPECT_TRUE(drive.Has(invoice));

    // A running copy that cannot answer (busy in a long step; here stopped): the box says so.
    ASSERT_EQ(::kill(first.Pid(), SIGSTOP), 0);
    {
        SingleCopy later(runtime.dir.Path());
        EXPECT_EQ(later.Acquire(), SingleCopy::Lock::HeldByOther);
        ui::ClearShownMessageBoxes();
        ui::QueueAnswer(ui::Answer::Ok);
        EXPECT_EQ(app::AnswerAsLaterCopy(later, std::chrono::milliseconds(300)), 1);
        ASSERT_EQ(ui::ShownMessageBoxes().size(), 1u);
        EXPECT_EQ(ui::ShownMessageBoxes()[0].text, app::kAlreadyRunningText);
        EXPECT_EQ(ui::ShownMessageBoxes()[0].caption, "KESTRANE UPLOAD");
    }
    ASSERT_EQ(::kill(first.Pid(), SIGCONT), 0);
    EXPECT_TRUE(drive.Has(invoice));

    // The lock goes with the copy that held it, however it ended.
    first.Stop(5000);
    SingleCopy next(runtime.dir.Path());
    EXPECT_EQ(next.Acquire(), SingleCopy::Lock::Taken);
}

// Two copies started together: the later one may ask while the first is still in its start-up
// check with no window up. It asks again, and the first copy's window comes forward once it opens.
TEST(ProgramStart, ALaterCopyWaitsForTheFirstCopysWindow) {
    const RuntimeFolder runtime;
    SingleCopy first(runtime.dir.Path());
    ASSERT_EQ(first.Acquire(), SingleCopy::Lock::Taken);
    first.Listen();
    std::atomic<int> cameForward{-1};
    std::thread later([&] {
        cameForward = SingleCopy(runtime.dir.Path()).AskRunningCopyForward(std::chrono::seconds(5));
    });
    const auto runFor = [&](int ms) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms && cameForward < 0)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    runFor(300); // the check: asked, no window to bring forward
    EXPECT_EQ(cameForward, -1) << "the later copy gave up while the first had no window";
    QWidget window;
    window.show();
    runFor(4000);
    later.join();
    EXPECT_EQ(cameForward, 1);
}

// The later copy's box has no window of its own beneath it; it stays on top, so that the first
// copy's Connect To or sign-on window (which stay on top) cannot hide it. A box over one of our
// windows is owned by it instead and needs no such flag.
TEST(ProgramStart, ABoxWithNoWindowOfOursBeneathStaysOnTop) {
    for (const std::string& text :
         {std::string(app::kAlreadyRunningText), std::string(3000, 'x')}) {
        for (const bool overWindow : {false, true}) {
            QDialog window;
            if (overWindow)
                window.show();
            bool onTop = !overWindow;
            const test::ModalPoll poll =
                test::WhenModalWidget([&window](QWidget* w) { return w != &window; },
                                      [&onTop](QWidget* w) {
                                          onTop =
                                              w->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
                                          qobject_cast<QDialog*>(w)->done(QDialog::Rejected);
                                      },
                                      3000, true);
            ui::MessageBox(text);
            EXPECT_TRUE(poll.Acted());
            EXPECT_EQ(onTop, !overWindow)
                << text.size() << " characters, over a window: " << overWindow;
        }
    }
}

TEST(ProgramStart, WithoutADisplayOnlyTheTerminalOptionsWork) {
    const ScopedEnv display("DISPLAY", "");
    const ScopedEnv wayland("WAYLAND_DISPLAY", "");
    const ScopedEnv platform("QT_QPA_PLATFORM", "");
    struct Case {
        const char* option; // nullptr: none
        int status;
        std::string out; // what standard output begins with
        std::string err;
    };
    const Case cases[] = {
        {nullptr, 1, "", "kestrane-upload: no display is available: DISPLAY is not set.\n"},
        {"--version", 0, "kestrane-upload " ORVEK_VERSION "\n", ""},
        {"--help", 0, "Usage: kestrane-upload\n", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{ORVEK_PROGRAM};
        if (c.option != nullptr)
            args.emplace_back(c.option);
        const test::ProgramRun run = test::RunProgram(args, std::nullopt);
        const char* what = c.option ? c.option : "no option";
        EXPECT_EQ(run.Status, c.status) << what;
        EXPECT_EQ(run.Out.substr(0, c.out.size()), c.out) << what;
        EXPECT_EQ(run.Err, c.err) << what;
    }
}
