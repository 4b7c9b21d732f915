#pragma once
// The floors of the start-up measures: bare Qt windows with the controls and texts of the
// program's first windows, made, shown and painted (one pass of the event loop).

#include <QDialog>
#include <QMainWindow>

#include <memory>

namespace orvek::bench {

// The main window's controls, menus and texts; only the message area shows, as in the main
// window when no invoice was found. All of them are made here, also those the window itself
// makes only when first used (the error list, the search's lists, the sample lines).
std::unique_ptr<QMainWindow> TimedBareMainWindow();

// Connect To's controls and its one server.
std::unique_ptr<QDialog> TimedBareConnectTo();

} // namespace orvek::bench
