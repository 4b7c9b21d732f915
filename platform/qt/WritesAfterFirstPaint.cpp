/*
 * Holds settings writes from construction on and arranges their release at the first paint,
 * provided an application object exists.
 */
#include "platform/qt/WritesAfterFirstPaint.h"

#include "platform/qt/AfterFirstPaint.h"

#include <QCoreApplication>

namespace orvek::ui {

WritesAfterFirstPaint::WritesAfterFirstPaint(QObject* owner) {
    if (QCoreApplication::instance() != nullptr)
        new AfterFirstPaint([] { hive::StartWrites(); }, owner);
}

WritesAfterFirstPaint::~WritesAfterFirstPaint() = default;

} // namespace orvek::ui
