#pragma once
// The "files being copied" animation shown during an upload: a sheet flying from one folder to
// the other, frames 1 to 34, repeated.

#include <QTimer>
#include <QWidget>

namespace orvek::app {

class TFileCopyAnimation final : public QWidget {
    Q_OBJECT
public:
    explicit TFileCopyAnimation(QWidget* parent = nullptr);

    static constexpr int kFirstFrame = 1;
    static constexpr int kLastFrame = 34;

    void Play();
    void Stop();
    bool Active() const { return timer_.isActive(); }
    int Frame() const { return frame_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Advance();

    QTimer timer_;
    int frame_ = kFirstFrame;
};

} // namespace orvek::app
