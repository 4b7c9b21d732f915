/*
 * Shows a list of text lines in a read-only Qt text view and turns web and mail addresses in them
 * into links that open on a left click. Callers change lines_ without notifying the view, so
 * painting, reading and mouse handling first go through SyncLines, which compares lines_ with the
 * copy last drawn and lets Render rebuild the document when they differ. Render and the click
 * handler both test an address with IsOpenableLink. The opener lives in the current context, not
 * in a control.
 */
#include "broker/richtext/HVNRichEdit.h"

#include "platform/Context.h"
#include "platform/qt/QtUi.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <utility>

namespace orvek {

namespace {

// The link opener's part of the context: the desktop's handler unless a test set another.
struct LinkOpenerPart {
    THVNCustomRichEdit::LinkOpener opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
};

// Returns a reference so that SetLinkOpener can assign through it.
THVNCustomRichEdit::LinkOpener& Opener() {
    return CurrentContext().Part<LinkOpenerPart>().opener;
}

// Web and mail addresses as a reader would take them from plain text: a scheme of http, https
// or mailto, or a name beginning "www.". Other schemes are never matched.
const QRegularExpression& LinkPattern() {
    static const QRegularExpression pattern(
        QStringLiteral(R"((?<![\w/.:@-])(?:https?://|mailto:|www\.)[^\s<>"']+)"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Punctuation that ends a sentence rather than the address.
QString TrimTrailing(QString link) {
    while (!link.isEmpty() && QStringLiteral(".,;:!?)]}").contains(link.back()))
        link.chop(1);
    return link;
}

QUrl UrlOf(const QString& text) {
    if (text.startsWith(QStringLiteral("www."), Qt::CaseInsensitive))
        return QUrl(QStringLiteral("http://") + text, QUrl::StrictMode);
    return QUrl(text, QUrl::StrictMode);
}

} // namespace

THVNCustomRichEdit::THVNCustomRichEdit(QWidget* owner) : QTextEdit(owner) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setAcceptRichText(false);
    // With tracking on, move events arrive with no button held, which the hand pointer over links
    // depends on.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    color_ = palette().color(QPalette::Base);
}

TextList& THVNCustomRichEdit::Lines() {
    return lines_;
}
const TextList& THVNCustomRichEdit::Lines() const {
    return lines_;
}

QString THVNCustomRichEdit::PlainText() {
    SyncLines();
    return toPlainText();
}

void THVNCustomRichEdit::SetURLDetect(bool value) {
    if (value == urlDetect_)
        return;
    urlDetect_ = value;
    SyncLines();
    Render();
}

void THVNCustomRichEdit::SetColor(const QColor& color) {
    color_ = color;
    // The text and the links take colours that read on this background: under a dark theme the
    // palette's own are light, and would vanish on the cream.
    const bool light = color.lightnessF() >= 0.5;
    QPalette p = palette();
    p.setColor(QPalette::Base, color);
    p.setColor(QPalette::Text, light ? QColor(Qt::black) : QColor(Qt::white));
    p.setColor(QPalette::Link, light ? QColor(0, 0, 160) : QColor(150, 190, 255));
    setPalette(p);
    rendered_ = false; // the links are drawn anew in their colour
    update();
}

bool THVNCustomRichEdit::IsOpenableLink(const QUrl& url) {
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

void THVNCustomRichEdit::SetLinkOpener(LinkOpener opener) {
    // An empty function restores the desktop handler, since calling an empty std::function would
    // throw.
    Opener() = opener ? std::move(opener)
                      : LinkOpener([](const QUrl& url) { QDesktopServices::openUrl(url); });
}

void THVNCustomRichEdit::SyncLines() {
    // rendered_ forces a first drawing even when both lists are empty, and a redrawing when only
    // the colours changed.
    if (!rendered_ || lines_ != shown_)
        Render();
}

void THVNCustomRichEdit::Render() {
    QTextDocument* doc = document();
    const bool modified = doc->isModified();
    // Both are set before the document is touched, so a SyncLines reached during the rebuild finds
    // nothing to do.
    shown_ = lines_;
    rendered_ = true;

    doc->clear();
    QTextCursor cursor(doc);
    // Each insertion names its format explicitly, otherwise text after a link could inherit the
    // anchor.
    const QTextCharFormat plain = cursor.charFormat();
    QTextCharFormat link = plain;
    link.setAnchor(true);
    link.setFontUnderline(true);
    link.setForeground(palette().color(QPalette::Link));

    bool first = true;
    int count = 0;
    for (const std::string& line : shown_) {
        if (!first)
            cursor.insertBlock();
        first = false;
        // With 5003 lines, the 5001st pass writes "(3 more lines not shown)" in place of that line
        // and stops.
        if (++count > kMostShownLines) {
            cursor.insertText(
                QStringLiteral("(%1 more lines not shown)").arg(shown_.Count() - kMostShownLines),
                plain);
            break;
        }
        const QString text = ToQString(line);
        if (!urlDetect_) {
            cursor.insertText(text, plain);
            continue;
        }
        qsizetype at = 0;
        auto matches = LinkPattern().globalMatch(text);
        while (matches.hasNext()) {
            const auto match = matches.next();
            const QString found = TrimTrailing(match.captured());
            const QUrl url = UrlOf(found);
            // at stays put here, so the refused address goes out as plain text with the next
            // piece.
            if (!IsOpenableLink(url))
                continue;
            cursor.insertText(text.mid(at, match.capturedStart() - at), plain);
            link.setAnchorHref(url.toString());
            cursor.insertText(found, link);
            at = match.capturedStart() + found.size();
        }
        cursor.insertText(text.mid(at), plain);
    }
    // Rebuilding marks the document as modified, so the flag saved at the start is put back.
    doc->setModified(modified);
    moveCursor(QTextCursor::Start);
}

QString THVNCustomRichEdit::LinkAt(const QPoint& viewportPos) {
    SyncLines();
    if (!urlDetect_)
        return {};
    return anchorAt(viewportPos);
}

// Syncs before Qt handles the event, so that painting and hit testing work on the current lines.
bool THVNCustomRichEdit::viewportEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::Paint:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        SyncLines();
        break;
    default:
        break;
    }
    return QTextEdit::viewportEvent(event);
}

void THVNCustomRichEdit::showEvent(QShowEvent* event) {
    SyncLines();
    QTextEdit::showEvent(event);
}

void THVNCustomRichEdit::mouseMoveEvent(QMouseEvent* event) {
    const bool overLink = !LinkAt(event->position().toPoint()).isEmpty();
    viewport()->setCursor(overLink ? Qt::PointingHandCursor : Qt::IBeamCursor);
    QTextEdit::mouseMoveEvent(event);
}

void THVNCustomRichEdit::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    // Taken before the base handler runs, so the link is the one under the pointer at the press.
    const QString href = LinkAt(pos);
    if (!href.isEmpty())
        viewport()->setCursor(Qt::PointingHandCursor);
    // Runs before the link is selected, because the base handler places the cursor itself and
    // would undo that selection.
    QTextEdit::mousePressEvent(event);
    if (href.isEmpty() || event->button() != Qt::LeftButton)
        return;
    const QUrl url(href, QUrl::StrictMode);
    if (!IsOpenableLink(url))
        return;
    // Select the whole link, as the click on it is meant for all of it.
    QTextCursor c = cursorForPosition(pos);
    const QTextBlock block = c.block();
    // The same address may occur twice in a block, so a fragment must match the href and also
    // contain the clicked position.
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.charFormat().isAnchor() || fragment.charFormat().anchorHref() != href)
            continue;
        const int start = fragment.position();
        const int end = start + fragment.length();
        // The end is inclusive because a cursor position lies between characters: a click on the
        // right half of a link's last letter can give the position just after it.
        if (c.position() < start || c.position() > end)
            continue;
        c.setPosition(start);
        c.setPosition(end, QTextCursor::KeepAnchor);
        setTextCursor(c);
        break;
    }
    Opener()(url);
}

} // namespace orvek
