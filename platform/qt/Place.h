#pragma once
// Creating a window's controls under the names they carry: the objectName that tests and people
// find them by, whatever the C++ member is called.

#include <QString>
#include <QWidget>

#include <utility>

namespace orvek {

// A child control named `name`: W(args..., parent).
template <class W, class... Args> W* Place(QWidget* parent, const char* name, Args&&... args) {
    auto* w = new W(std::forward<Args>(args)..., parent);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// A child control named `name` at its designed place, hidden until a view shows it.
template <class W>
W* Place(QWidget* parent, const char* name, int left, int top, int width, int height) {
    auto* w = new W(parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(left, top, width, height);
    w->hide();
    return w;
}

} // namespace orvek
