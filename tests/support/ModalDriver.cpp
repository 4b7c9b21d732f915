#include "tests/support/ModalDriver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace orvek::test {

struct ModalPoll::State {
    QPointer<QTimer> timer; // null once the poll has ended
    bool acted = false;
};

namespace {

// Every poll still waiting, so that the end of a test can cancel them.
std::vector<std::weak_ptr<ModalPoll::State>>& Waiting() {
    static std::vector<std::weak_ptr<ModalPoll::State>> waiting;
    return waiting;
}

void End(ModalPoll::State& state) {
    if (QTimer* timer = state.timer.data()) {
        state.timer = nullptr;
        timer->stop();
        timer->deleteLater();
    }
}

class CancelAtTestEnd final : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo&) override { CancelModalPolls(); }
};

// Registered before any test runs; the listener list owns it.
[[maybe_unused]] const bool g_registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new CancelAtTestEnd);
    return true;
}();

} // namespace

void CancelModalPolls() {
    for (const auto& entry : Waiting())
        if (const auto state = entry.lock())
            End(*state);
    Waiting().clear();
}

bool ModalPoll::Acted() const {
    return state_ && state_->acted;
}

bool ModalPoll::Pending() const {
    return state_ && !state_->timer.isNull();
}

void ModalPoll::Cancel() {
    if (state_)
        End(*state_);
}

ModalPoll WhenModalWidget(std::function<bool(QWidget*)> accepts,
                          std::function<void(QWidget*)> action, int timeoutMs,
                          bool closeOnTimeout) {
    auto state = std::make_shared<ModalPoll::State>();
    auto* timer = new QTimer(qApp);
    state->timer = timer;
    auto& waiting = Waiting();
    waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                 [](const auto& entry) { return entry.expired(); }),
                  waiting.end());
    waiting.push_back(state);

    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer->setInterval(5);
    // The timer keeps the poll's state while it runs (a caller may drop its handle); the state
    // only watches the timer.
    QObject::connect(timer, &QTimer::timeout, timer,
                     [state, clock, accepts = std::move(accepts), action = std::move(action),
                      timeoutMs, closeOnTimeout] {
                         if (state->timer.isNull())
                             return; // ended; its deletion is on the way
                         QWidget* modal = QApplication::activeModalWidget();
                         if (modal && accepts(modal)) {
                             End(*state);
                             state->acted = true;
                             action(modal);
                         } else if (clock->elapsed() > timeoutMs) {
                             End(*state);
                             if (closeOnTimeout && modal)
                                 modal->close();
                         }
                     });
    timer->start();
    return ModalPoll(state);
}

ModalPoll WhenModal(std::function<void(QWidget*)> action, int timeoutMs) {
    return WhenModalWidget([](QWidget*) { return true; }, std::move(action), timeoutMs, false);
}

} // namespace orvek::test
