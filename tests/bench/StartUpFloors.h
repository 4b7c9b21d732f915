#pragma once
// The floors of the start-up measures: bare Qt windows with the controls and texts of the
// program's first windows, made, shown and painted (one pass of the event loop).

#include <QDialog>
#include <QMainWindow>

#include <memory>
#include <string>

namespace orvek::bench {

// The main window's controls, menus and texts; only the message area shows, as in the main
// window when no invoice was found. All of them are made here, also those the window itself
// makes only when first used (the error list, the search's lists, the sample lines).
std::unique_ptr<QMainWindow> TimedBareMainWindow();

// Connect To's controls and its one server, its address and port in sunken value panels.
std::unique_ptr<QDialog> TimedBareConnectTo();

// What a start must do before it may show Connect To, done with the least work: both settings
// files read, the folder read for its first "*$*.DAT" name, that file read in chunks with its
// CRC-32 and its line breaks; then the bare dialog. A start may show Connect To only for a file
// that passed, so this is the floor of the same job, beside the bare dialog alone.
std::unique_ptr<QDialog> TimedSameJobConnectTo(const std::string& folder, const std::string& hklm,
                                               const std::string& hkcu);

} // namespace orvek::bench
