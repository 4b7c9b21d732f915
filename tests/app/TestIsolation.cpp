// What one window test must not leave to the next: settings in the hive files and the upload
// history and archive (each test gets hive files and a data folder of its own, removed
// afterwards), and a request to terminate, whose queued quit would end the next test's dialogs
// as soon as they open.

#include "platform/Ui.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <memory>

namespace {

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
        if (QCoreApplication* app = QCoreApplication::instance())
            QCoreApplication::removePostedEvents(app);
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
