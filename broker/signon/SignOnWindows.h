#pragma once
// The windows of the sign-on, installed as the broker's sign-on seam: the division window,
// bringing the application to the front and (with its own unit) the sign-on window.

class QWidget;

namespace orvek {

// Installs the windows once the application object exists. Safe to call again.
void InstallSignOnWindows();

// The application's main window, which BringApplicationToFront restores, shows and raises. Set it
// once the main window has been created (not from inside its creation: a main window that is
// still being created does not exist yet and is not shown). nullptr: none.
void SetApplicationMainWindow(QWidget* window);
QWidget* ApplicationMainWindow();

} // namespace orvek
