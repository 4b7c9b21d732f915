#pragma once
// What the sign-on window tests share: the application object, and a way to act on a modal
// window once it has opened.

#include "tests/support/ModalDriver.h"

#include <QApplication>
#include <QWidget>

#include <chrono>
#include <functional>
#include <utility>

namespace orvek::test {

// Creates the process's QApplication once.
void EnsureApplication();

// Waits (through the event loop, at most `limit`) for a modal window of type T and runs the action
// on it. Arms itself and returns at once; the action runs while the caller's modal loop spins.
// When nothing of type T opened in time, whatever is modal is closed, so that the test fails
// instead of hanging. The handle tells whether the window was seen; the poll ends with its test.
template <class T>
ModalPoll WhenModal(std::function<void(T&)> action,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
    return WhenModalWidget(
        [](QWidget* modal) { return qobject_cast<T*>(modal) != nullptr; },
        [action = std::move(action)](QWidget* modal) { action(*qobject_cast<T*>(modal)); },
        static_cast<int>(limit.count()), true);
}

} // namespace orvek::test
