#include "platform/qt/AfterFirstPaint.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <utility>

namespace orvek::ui {

AfterFirstPaint::AfterFirstPaint(std::function<void()> then, QObject* owner)
    : QObject(owner), then_(std::move(then)) {
    QCoreApplication::instance()->installEventFilter(this);
}

AfterFirstPaint::~AfterFirstPaint() {
    QCoreApplication::instance()->removeEventFilter(this);
}

bool AfterFirstPaint::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow()) {
        QCoreApplication::instance()->removeEventFilter(this);
        // Queued: the paint of the whole window and its flush to the screen come first.
        QMetaObject::invokeMethod(this, then_, Qt::QueuedConnection);
    }
    return false;
}

} // namespace orvek::ui
