// What one window test must not leave to the next: settings in the hive files and the upload
// history and archive (each test gets hive files and a data folder of its own, removed
// afterwards), and a request to terminate, whose queued quit would end the next test's dialogs
// as soon as they open. An exit of the application asked for outside its own loop cannot be
// undone: it is reported in the case it happened in.

#include "platform/Ui.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace {

// After QCoreApplication::exit() outside exec(), every event loop ends as soon as it starts, so
// every later dialog closes before anyone can answer it.
bool EventLoopsEndAtOnce() {
    QEventLoop probe;
    QTimer::singleShot(0, &probe, [&probe] { probe.exit(0); });
    return probe.exec() != 0;
}

class EachTestOnItsOwn final : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override {
        hives_ = std::make_unique<orvek::test::TempDir>();
        hklm_ = std::make_unique<orvek::test::ScopedEnv>("ORVEK_HKLM",
                                                         hives_->File("HKEY_LOCAL_MACHINE.reg"));
        hkcu_ = std::make_unique<orvek::test::ScopedEnv>("ORVEK_HKCU",
                                                         hives_->File("HKEY_CURRENT_USER.reg"));
        data_ = std::make_unique<orvek::test::ScopedEnv>("XDG_DATA_HOME", hives_->File("data"));
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        orvek::ui::ResetTerminateRequest();
        orvek::ui::ClearQueuedAnswers();
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QCoreApplication::removePostedEvents(app);
            if (EventLoopsEndAtOnce())
                ADD_FAILURE() << "the application was told to exit outside its event loop; "
                                 "every later event loop ends at once";
        }
        data_.reset();
        hkcu_.reset();
        hklm_.reset();
        hives_.reset();
    }

private:
    std::unique_ptr<orvek::test::TempDir> hives_;
    std::unique_ptr<orvek::test::ScopedEnv> hklm_;
    std::unique_ptr<orvek::test::ScopedEnv> hkcu_;
    std::unique_ptr<orvek::test::ScopedEnv> data_;
};

// Registered before any test runs; the listener list owns it.
[[maybe_unused]] const bool g_registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new EachTestOnItsOwn);
    return true;
}();

} // namespace
