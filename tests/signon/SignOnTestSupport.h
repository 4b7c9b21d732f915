#pragma once
// What the sign-on window tests share: the application object, and a way to act on a modal
// window once it has opened.

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>

namespace orvek::test {

// Creates the process's QApplication once.
void EnsureApplication();

// Waits (through the event loop, at most `limit`) for a modal window of type T and runs the action
// on it. Arms itself and returns at once; the action runs while the caller's modal loop spins.
template <class T>
void WhenModal(std::function<void(T&)> action,
               std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
    auto* timer = new QTimer;
    auto started = std::chrono::steady_clock::now();
    QObject::connect(timer, &QTimer::timeout, [timer, action, started, limit] {
        if (auto* modal = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            action(*modal);
        } else if (std::chrono::steady_clock::now() - started > limit) {
            timer->stop();
            timer->deleteLater();
            // Nothing opened in time: close whatever is modal so that the test fails, not hangs.
            if (QWidget* other = QApplication::activeModalWidget())
                other->close();
        }
    });
    timer->start(10);
}

} // namespace orvek::test
