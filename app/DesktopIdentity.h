#pragma once
// How the desktop knows the program: the desktop entry its windows belong to (so that the
// launcher and the task bar match them) and the window icon, the tile of the product logo.

#include <QIcon>

class QPainter;
class QRectF;

namespace orvek::app {

// The desktop entry's name, "kestrane-upload" (packaging/kestrane-upload.desktop).
inline constexpr char kDesktopFileName[] = "kestrane-upload";

// The product's tile: a teal rounded square with an arrow rising out of a tray (the invoice
// going up to the central system), drawn into `box`.
void PaintKestraneTile(QPainter& painter, const QRectF& box);

// The tile at the usual icon sizes.
QIcon KestraneIcon();

// Sets the desktop file name and the window icon of the application. Call once the application
// object exists.
void SetDesktopIdentity();

} // namespace orvek::app
