#pragma once
// Drives a modal dialog from a widget test: the action runs as soon as a modal widget is active
// (the dialog's own event loop is running), and the dialog is given up on after a time.
//
// A poll never outlives the test that armed it: whatever is still waiting when a test ends is
// cancelled then, so it cannot act on a modal window of a later test.

#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace orvek::test {

// What a caller keeps of a poll, to ask whether it acted or to cancel it earlier. Copies share
// the poll; dropping the handle leaves the poll running until it acts, gives up or its test ends.
class ModalPoll {
public:
    struct State;
    ModalPoll() = default;
    explicit ModalPoll(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // The action has run (on the modal widget it was waiting for).
    bool Acted() const;
    // Still waiting.
    bool Pending() const;
    // Stops waiting; the action will not run. Does nothing once the poll has ended.
    void Cancel();

private:
    std::shared_ptr<State> state_;
};

// Arms a poll of QApplication::activeModalWidget() every few milliseconds; the first modal widget
// seen is handed to the action once. Call it before the code that opens the dialog.
// If no dialog appears within timeoutMs, nothing is done (the test will notice).
ModalPoll WhenModal(std::function<void(QWidget*)> action, int timeoutMs = 5000);

// The same, for the first active modal widget that `accepts`; others are left alone. When none
// comes within timeoutMs and closeOnTimeout is set, whatever modal widget is open then is closed,
// so that the test fails instead of hanging.
ModalPoll WhenModalWidget(std::function<bool(QWidget*)> accepts,
                          std::function<void(QWidget*)> action, int timeoutMs, bool closeOnTimeout);

// Waits (through the event loop, at most `limit`) for a modal window of type T and runs the action
// on it. When nothing of type T opened in time, whatever is modal is closed, so that the test
// fails instead of hanging. The handle tells whether the window was seen.
template <class T>
ModalPoll WhenModal(std::function<void(T&)> action,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
    return WhenModalWidget(
        [](QWidget* modal) { return qobject_cast<T*>(modal) != nullptr; },
        [action = std::move(action)](QWidget* modal) { action(*qobject_cast<T*>(modal)); },
        static_cast<int>(limit.count()), true);
}

// Ends every poll still waiting. Runs by itself at the end of each test.
void CancelModalPolls();

} // namespace orvek::test
