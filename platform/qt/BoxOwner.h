#pragma once
// The window that a new box or dialog belongs to. A box opened without an owner stacks where the
// window manager puts new windows, which is beneath a window that stays on top (the sign-on
// window, Connect To): unseen, while its modality blocks the window above it. Every box and
// dialog is therefore created with this owner, so that it is transient for it and stacks above.

class QWidget;

namespace orvek::ui {

// The topmost of the program's windows that are up: the modal window on top of the modal stack,
// else the active window, else the visible window that stays on top, else any visible window.
// nullptr when none is up (at start-up, before the first window opens).
QWidget* BoxOwner();

} // namespace orvek::ui
