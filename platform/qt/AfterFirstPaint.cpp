#include "platform/qt/AfterFirstPaint.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <utility>
#include <vector>

namespace orvek::ui {

namespace {

// One filter on the application for all that wait, however many: a filter sees every event of
// the start, so each more would cost on each of them.
class FirstPaintWatch final : public QObject {
public:
    using QObject::QObject;
    static FirstPaintWatch& Instance() {
        static QPointer<FirstPaintWatch> watch;
        if (!watch)
            watch = new FirstPaintWatch(QCoreApplication::instance());
        return *watch;
    }
    void Add(AfterFirstPaint* waiting) {
        if (waiting_.empty())
            QCoreApplication::instance()->installEventFilter(this);
        waiting_.push_back(waiting);
    }
    void Remove(AfterFirstPaint* waiting) {
        const auto it = std::find(waiting_.begin(), waiting_.end(), waiting);
        if (it == waiting_.end())
            return;
        waiting_.erase(it);
        if (waiting_.empty())
            QCoreApplication::instance()->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            QCoreApplication::instance()->removeEventFilter(this);
            // The newest first, as when each had a filter of its own.
            for (auto it = waiting_.rbegin(); it != waiting_.rend(); ++it)
                (*it)->Painted();
            waiting_.clear();
        }
        return false;
    }

private:
    std::vector<AfterFirstPaint*> waiting_;
};

} // namespace

AfterFirstPaint::AfterFirstPaint(std::function<void()> then, QObject* owner)
    : QObject(owner), then_(std::move(then)) {
    FirstPaintWatch::Instance().Add(this);
}

AfterFirstPaint::~AfterFirstPaint() {
    if (waiting_)
        FirstPaintWatch::Instance().Remove(this);
}

void AfterFirstPaint::Painted() {
    waiting_ = false;
    // Queued: the paint of the whole window and its flush to the screen come first.
    QMetaObject::invokeMethod(this, then_, Qt::QueuedConnection);
}

} // namespace orvek::ui
