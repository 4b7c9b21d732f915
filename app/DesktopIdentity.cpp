/*
 * Paints the product tile as vector shapes and reuses that one drawing for every icon size, which
 * is then set application-wide together with the desktop file name.
 */
#include "app/DesktopIdentity.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace orvek::app {

void PaintKestraneTile(QPainter& p, const QRectF& box) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());
    // A 16-pixel icon gets a factor of about 0.26. A box that is not square stretches the tile.
    p.scale(box.width() / 61.0, box.height() / 61.0); // drawn on a 61 x 61 grid
    const QColor teal(0x1f, 0x6f, 0x78);
    p.setPen(Qt::NoPen);
    p.setBrush(teal);
    p.drawRoundedRect(QRectF(0, 0, 61, 61), 10, 10);
    p.setBrush(Qt::white);
    // The arrow is symmetrical about x 30.5, the middle of the grid, as is the tray below it.
    QPainterPath arrow;
    arrow.moveTo(30.5, 8);
    arrow.lineTo(46, 26);
    arrow.lineTo(36, 26);
    arrow.lineTo(36, 40);
    arrow.lineTo(25, 40);
    arrow.lineTo(25, 26);
    arrow.lineTo(15, 26);
    arrow.closeSubpath();
    p.drawPath(arrow);
    p.drawRect(QRectF(11, 45, 39, 6));
    p.restore();
}

QIcon KestraneIcon() {
    QIcon icon;
    for (const int side : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        PaintKestraneTile(p, QRectF(0, 0, side, side));
        // Painting must end before the pixmap is handed to the icon.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void SetDesktopIdentity() {
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopFileName));
    QGuiApplication::setWindowIcon(KestraneIcon());
}

} // namespace orvek::app
