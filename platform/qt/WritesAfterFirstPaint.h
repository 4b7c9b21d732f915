#pragma once
// The settings a start writes reach their files once its first window is on the screen, so that
// the disk's work does not compete with making and painting it.

#include "platform/Hive.h"

class QObject;

namespace orvek::ui {

// While one lives, settings writes are held (hive::BackgroundWrites); the first window painted
// from its making on, while the owner lives, hands them to the writer (hive::StartWrites), also
// when that window comes after its end.
class WritesAfterFirstPaint {
public:
    explicit WritesAfterFirstPaint(QObject* owner);
    ~WritesAfterFirstPaint();
    WritesAfterFirstPaint(const WritesAfterFirstPaint&) = delete;
    WritesAfterFirstPaint& operator=(const WritesAfterFirstPaint&) = delete;

private:
    hive::BackgroundWrites held_;
};

} // namespace orvek::ui
