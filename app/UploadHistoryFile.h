#pragma once
// What the opening of the upload history and the writing and reading of its rows share.

#include "platform/qt/QtUi.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <string>

namespace orvek::app::historyfile {

// Errors that say nothing about the file itself: it is in use, or the disk is full or
// read-only. Such a file is left alone.
inline bool NotTheFilesFault(int code) {
    switch (code) {
    case 5:  // SQLITE_BUSY
    case 6:  // SQLITE_LOCKED
    case 7:  // SQLITE_NOMEM
    case 8:  // SQLITE_READONLY
    case 9:  // SQLITE_INTERRUPT
    case 13: // SQLITE_FULL
        return true;
    default:
        return false;
    }
}

inline std::string Std(const QString& text) {
    return FromQString(text);
}

inline QString Native(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

} // namespace orvek::app::historyfile
