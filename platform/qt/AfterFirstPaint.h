#pragma once
// What waits for the first window on the screen: from its making on, the first paint of a window
// lets it run from the event loop, once that paint and its flush to the screen are done.

#include <QObject>

#include <functional>

namespace orvek::ui {

// Runs `then` once, after the first window painted while it lives; never after its end.
class AfterFirstPaint final : public QObject {
public:
    explicit AfterFirstPaint(std::function<void()> then, QObject* owner = nullptr);
    ~AfterFirstPaint() override;
    AfterFirstPaint(const AfterFirstPaint&) = delete;
    AfterFirstPaint& operator=(const AfterFirstPaint&) = delete;

    // The first window has painted: `then` is queued.
    void Painted();

private:
    std::function<void()> then_;
    bool waiting_ = true;
};

} // namespace orvek::ui
