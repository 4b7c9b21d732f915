#pragma once
// A read-only rich text viewer for text from the server, on Qt's own rich text control. With
// URLDetect on it marks the web and mail addresses in its text as links, shows the hand pointer
// over them and opens a link on a left click with the desktop's handler. Only http, https and
// mailto links are marked and opened; any other scheme (file:, a custom one) is plain text, so
// that the server cannot make the workstation run or open whatever it names.
//
// Lines() is the control's line list: a call can write its reply straight into it
// (TRPCBroker::CallIntoList), and the control shows the new lines.

#include "platform/TextList.h"

#include <QColor>
#include <QTextEdit>

#include <functional>

class QUrl;

namespace orvek {

// A text from the server may be very long; the control shows this many lines of it and then a
// line saying how many it left out, so that the window opens at once. Lines() keeps them all.
inline constexpr int kMostShownLines = 5000;

class THVNCustomRichEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit THVNCustomRichEdit(QWidget* owner = nullptr);
    THVNCustomRichEdit(const THVNCustomRichEdit&) = delete;
    THVNCustomRichEdit& operator=(const THVNCustomRichEdit&) = delete;

    // The text as lines. Changes made through the reference are shown before the control is
    // next drawn, read or clicked.
    TextList& Lines();
    const TextList& Lines() const;
    // The shown text, lines joined by line feeds.
    QString PlainText();

    bool URLDetect() const { return urlDetect_; }
    // Marks the links anew (or removes the marks); the text and its modified flag stay.
    void SetURLDetect(bool value);

    QColor Color() const { return color_; }
    // The background; the text and the links take colours that read on it.
    void SetColor(const QColor& color);

    // The link under a point of the viewport; empty when there is none.
    QString LinkAt(const QPoint& viewportPos);

    // Whether a link's address is one the control marks and opens (http, https, mailto).
    static bool IsOpenableLink(const QUrl& url);
    // Where links are opened; the default hands them to QDesktopServices. Tests watch it.
    using LinkOpener = std::function<void(const QUrl&)>;
    static void SetLinkOpener(LinkOpener opener);

protected:
    bool viewportEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // Shows Lines() when they differ from what is shown.
    void SyncLines();
    void Render();

    TextList lines_;
    TextList shown_;
    bool rendered_ = false;
    bool urlDetect_ = false;
    QColor color_;
};

class THVNRichEdit final : public THVNCustomRichEdit {
    Q_OBJECT
public:
    explicit THVNRichEdit(QWidget* owner = nullptr) : THVNCustomRichEdit(owner) {}
};

} // namespace orvek
