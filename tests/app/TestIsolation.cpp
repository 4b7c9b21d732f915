// What one window test must not leave to the next: a request to terminate, whose queued quit
// would end the next test's dialogs as soon as they open.

#include "platform/Ui.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

class EndOfTest final : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo&) override {
        orvek::ui::ResetTerminateRequest();
        orvek::ui::ClearQueuedAnswers();
        if (QCoreApplication* app = QCoreApplication::instance())
            QCoreApplication::removePostedEvents(app);
    }
};

// Registered before any test runs; the listener list owns it.
[[maybe_unused]] const bool g_registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new EndOfTest);
    return true;
}();

} // namespace
