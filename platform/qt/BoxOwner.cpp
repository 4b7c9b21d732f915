#include "platform/qt/BoxOwner.h"

#include <QApplication>
#include <QWidget>

namespace orvek::ui {

namespace {

// A window of ours that a box may stack on: shown, and not a menu, tip or splash.
bool CanOwn(const QWidget* w) {
    if (w == nullptr || !w->isWindow() || !w->isVisible())
        return false;
    switch (w->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen:
    case Qt::Desktop:
        return false;
    default:
        return true;
    }
}

// How many windows own this one.
int Depth(const QWidget* w) {
    int depth = 0;
    for (const QWidget* owner = w->parentWidget(); owner; owner = owner->parentWidget())
        if (owner->isWindow())
            ++depth;
    return depth;
}

} // namespace

QWidget* BoxOwner() {
    if (QWidget* modal = QApplication::activeModalWidget(); CanOwn(modal))
        return modal;
    if (QWidget* active = QApplication::activeWindow(); CanOwn(active))
        return active;
    // Nothing of ours has the focus (another program has it, or no window manager gives it): a
    // window that stays on top before the others, and of those the one owned deepest, as an
    // owned window stacks above its owner.
    QWidget* best = nullptr;
    int bestRank = -1;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!CanOwn(w))
            continue;
        const int rank = ((w->windowFlags() & Qt::WindowStaysOnTopHint) ? 1000 : 0) + Depth(w);
        if (rank > bestRank) {
            best = w;
            bestRank = rank;
        }
    }
    return best;
}

} // namespace orvek::ui
