#include "platform/qt/WritesAfterFirstPaint.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

namespace orvek::ui {

namespace {

// Watches the application's events for the first paint of a window, then starts the writes from
// the event loop: the window's paint and its flush to the screen come first.
class FirstPaintWatch final : public QObject {
public:
    explicit FirstPaintWatch(QObject* owner) : QObject(owner) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~FirstPaintWatch() override { QCoreApplication::instance()->removeEventFilter(this); }
    FirstPaintWatch(const FirstPaintWatch&) = delete;
    FirstPaintWatch& operator=(const FirstPaintWatch&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            QCoreApplication::instance()->removeEventFilter(this);
            QMetaObject::invokeMethod(
                this,
                [this] {
                    hive::StartWrites();
                    deleteLater();
                },
                Qt::QueuedConnection);
        }
        return false;
    }
};

} // namespace

WritesAfterFirstPaint::WritesAfterFirstPaint(QObject* owner) {
    if (QCoreApplication::instance() != nullptr)
        new FirstPaintWatch(owner);
}

WritesAfterFirstPaint::~WritesAfterFirstPaint() = default;

} // namespace orvek::ui
