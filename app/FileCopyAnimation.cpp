/*
 * A timer steps a frame number, and the paint handler works out the whole picture from that number
 * and the widget's size. Play, Stop and each step merely change state and ask for a repaint.
 */
#include "app/FileCopyAnimation.h"

#include <QPainter>
#include <QPainterPath>

namespace orvek::app {

TFileCopyAnimation::TFileCopyAnimation(QWidget* parent) : QWidget(parent) {
    // 34 frames at 60 ms make one flight last about two seconds.
    timer_.setInterval(60);
    connect(&timer_, &QTimer::timeout, this, &TFileCopyAnimation::Advance);
}

void TFileCopyAnimation::Play() {
    frame_ = kFirstFrame;
    timer_.start();
    update();
}

void TFileCopyAnimation::Stop() {
    // The frame is kept, so the sheet stays where it was; Play starts again from the first frame.
    timer_.stop();
    update();
}

void TFileCopyAnimation::Advance() {
    frame_ = frame_ >= kLastFrame ? kFirstFrame : frame_ + 1;
    update();
}

namespace {

void DrawFolder(QPainter& p, const QRectF& r) {
    QPainterPath path;
    path.moveTo(r.left(), r.top() + r.height() * 0.2);
    path.lineTo(r.left() + r.width() * 0.35, r.top() + r.height() * 0.2);
    path.lineTo(r.left() + r.width() * 0.45, r.top());
    path.lineTo(r.right(), r.top());
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    p.setPen(QPen(QColor(120, 90, 0), 1));
    p.setBrush(QColor(240, 200, 80));
    p.drawPath(path);
}

} // namespace

void TFileCopyAnimation::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal h = height();
    const qreal w = width();
    const qreal fw = h * 0.8;
    const QRectF left(8, h * 0.15, fw, h * 0.7);
    const QRectF right(w - fw - 8, h * 0.15, fw, h * 0.7);
    DrawFolder(p, left);
    DrawFolder(p, right);
    // The sheet follows an arc from the left folder to the right one.
    const qreal t = qreal(frame_ - kFirstFrame) / (kLastFrame - kFirstFrame);
    // t is 0 at frame 1 and 1 at frame 34, so the sheet starts and ends at the folders' centres.
    const qreal x = left.center().x() + t * (right.center().x() - left.center().x());
    // Height 0.55 h at both ends and 0.15 h halfway, where the sine is 1; y grows downwards, hence
    // the minus.
    const qreal y = h * 0.55 - std::sin(t * 3.14159265) * h * 0.4;
    const QRectF sheet(x - h * 0.12, y - h * 0.16, h * 0.24, h * 0.32);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    p.drawRect(sheet);
    for (int i = 1; i <= 3; ++i)
        p.drawLine(QPointF(sheet.left() + 3, sheet.top() + i * sheet.height() / 4),
                   QPointF(sheet.right() - 3, sheet.top() + i * sheet.height() / 4));
}

} // namespace orvek::app
