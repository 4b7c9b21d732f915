#include "platform/qt/QtUi.h"

#include "platform/Text.h"
#include "platform/qt/BoxOwner.h"
#include "platform/qt/HelpViewer.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace orvek {

QString ToQString(std::string_view text) {
    // Most texts are ASCII, the same in either encoding: no detour through UTF-8.
    if (!text.empty() && std::all_of(text.begin(), text.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    return QString::fromStdString(Cp1252ToUtf8(text));
}

std::string FromQString(const QString& text) {
    return Utf8ToCp1252(text.toStdString());
}

void MakeTextsPlain(QWidget& window) {
    for (QLabel* label : window.findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
}

namespace ui {

Cursor QtBackend::GetCursor() {
    const QCursor* c = QGuiApplication::overrideCursor();
    return c && c->shape() == Qt::WaitCursor ? Cursor::HourGlass : Cursor::Arrow;
}

void QtBackend::SetCursor(Cursor cursor) {
    // One override at most, so that setting the arrow always undoes any hourglass.
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
    if (cursor == Cursor::HourGlass)
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void QtBackend::ProcessMessages() {
    QCoreApplication::processEvents();
}

namespace {

// A text this long or of this many lines would make a box taller or wider than the screen.
constexpr qsizetype kLongBoxText = 1500;
constexpr qsizetype kLongBoxLines = 25;

QMessageBox::StandardButtons ButtonsOf(Buttons buttons) {
    switch (buttons) {
    case Buttons::Ok:
        return QMessageBox::Ok;
    case Buttons::OkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case Buttons::YesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case Buttons::YesNoCancel:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case Buttons::RetryCancel:
        return QMessageBox::Retry | QMessageBox::Cancel;
    case Buttons::AbortRetryIgnore:
        return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    }
    return QMessageBox::Ok;
}

QMessageBox::Icon IconOf(Icon icon) {
    switch (icon) {
    case Icon::Information:
        return QMessageBox::Information;
    case Icon::Warning:
        return QMessageBox::Warning;
    case Icon::Error:
        return QMessageBox::Critical;
    case Icon::Question:
        return QMessageBox::Question;
    case Icon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

Answer AnswerOf(int button) {
    switch (button) {
    case QMessageBox::Cancel:
        return Answer::Cancel;
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    case QMessageBox::Retry:
        return Answer::Retry;
    case QMessageBox::Abort:
        return Answer::Abort;
    case QMessageBox::Ignore:
        return Answer::Ignore;
    default:
        return Answer::Ok;
    }
}

// A box with no window of ours to stack on is all the program shows; it stays on top, so that
// no window that stays on top hides it (another copy's Connect To or sign-on window).
void KeepOwnerlessBoxOnTop(QWidget& box) {
    if (box.parentWidget() == nullptr)
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
}

bool IsLong(const QString& text) {
    return text.size() > kLongBoxText || text.count(QLatin1Char('\n')) >= kLongBoxLines;
}

// As its box shows, and its field has laid its text out at its width, makes the box as much lower
// as the field is taller than its text.
class FieldFitter final : public QObject {
public:
    FieldFitter(QPlainTextEdit& field, QWidget& box) : QObject(&box), field_(field) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || !watched->isWidgetType())
            return false;
        auto* box = static_cast<QWidget*>(watched);
        QTextDocument* document = field_.document();
        qreal height = 2 * document->documentMargin();
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            height += document->documentLayout()->blockBoundingRect(block).height();
        const QMargins frame = field_.contentsMargins();
        const int spare =
            field_.height() - (static_cast<int>(std::ceil(height)) + frame.top() + frame.bottom());
        if (spare > 0) {
            const QRect before = box->geometry();
            box->resize(before.width(), before.height() - spare);
            if (!box->parentWidget()) // placed by us, on the screen's centre; an owned box is
                box->move(before.x(), before.y() + spare / 2); // placed over its owner as it shows
        }
        return false;
    }

private:
    QPlainTextEdit& field_;
};

// A long text in a scrollable field, the box no larger than two thirds of the screen, so that
// its buttons stay on the screen. With `fitToText`, a text of a few lines gets a field of their
// height instead of one as tall as the box.
int ExecLongBox(const QString& caption, const QString& text, QMessageBox::Icon icon,
                QMessageBox::StandardButtons buttons, QWidget* owner, bool fitToText = false) {
    QDialog box(owner);
    KeepOwnerlessBoxOnTop(box);
    box.setObjectName(QStringLiteral("LongMessageBox"));
    box.setWindowTitle(caption);
    auto* field = new QPlainTextEdit(&box);
    field->setObjectName(QStringLiteral("boxText"));
    field->setReadOnly(true);
    field->setPlainText(text);
    auto* row = new QHBoxLayout;
    if (icon != QMessageBox::NoIcon) {
        auto* picture = new QLabel(&box);
        const int side = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
        const QStyle::StandardPixmap kind =
            icon == QMessageBox::Information ? QStyle::SP_MessageBoxInformation
            : icon == QMessageBox::Warning   ? QStyle::SP_MessageBoxWarning
            : icon == QMessageBox::Critical  ? QStyle::SP_MessageBoxCritical
                                             : QStyle::SP_MessageBoxQuestion;
        picture->setPixmap(box.style()->standardIcon(kind, nullptr, &box).pixmap(side, side));
        row->addWidget(picture, 0, Qt::AlignTop);
    }
    row->addWidget(field, 1);
    auto* choice = new QDialogButtonBox(
        static_cast<QDialogButtonBox::StandardButtons>(static_cast<int>(buttons)), &box);
    int result = QMessageBox::Cancel;
    QObject::connect(choice, &QDialogButtonBox::clicked, &box, [&](QAbstractButton* button) {
        result = choice->standardButton(button);
        box.accept();
    });
    auto* layout = new QVBoxLayout(&box);
    layout->addLayout(row, 1);
    layout->addWidget(choice);
    QRect area(0, 0, 800, 600);
    if (const QScreen* screen =
            owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    box.resize(std::min(640, area.width() * 2 / 3), std::min(480, area.height() * 2 / 3));
    if (fitToText)
        box.installEventFilter(new FieldFitter(*field, box));
    if (!owner) {
        QRect frame = box.frameGeometry();
        frame.moveCenter(area.center());
        box.move(frame.topLeft());
    }
    if (box.exec() != QDialog::Accepted)
        return buttons & QMessageBox::Cancel ? QMessageBox::Cancel : QMessageBox::Ok;
    return result;
}

// Whether the text holds a word (a run without a space) wider than `limit` in the label's font.
bool HasWordWiderThan(const QString& text, const QFontMetrics& metrics, int limit) {
    const int widestCharacter = std::max(1, metrics.maxWidth());
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !text.at(i).isSpace())
            continue;
        const qsizetype length = i - start;
        if (length * widestCharacter > limit &&
            metrics.horizontalAdvance(text.mid(start, length)) > limit)
            return true;
        start = i + 1;
    }
    return false;
}

// QMessageBox sizes itself, and its text, when it shows, and its first step there undoes any
// earlier measurement of the text. Measuring it before that as well (the layout's activation and
// the size a window gets as it first shows) doubles the cost of the text's layouts. So the box
// holds its layout until it shows, and keeps the size it is given then.
//
// Not so for a word too wide for any box (some hundred pixels at the least): for it QMessageBox
// breaks the text anywhere, and what it shows then depends on the earlier measurements.
class SizedOnShowBox final : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

    // Whether a word of the text is wider than the widest line the box can give it. Its label
    // breaks lines between words only, so that word would be cut off at the box's edge.
    bool CutsAWordOff() const {
        const QLabel* label = Label();
        const int screenWidth = ScreenWidth();
        // As wide as a message box grows, on small screens the whole screen. A word of less than
        // half of that always fits beside the icon, so most texts need no measuring.
        const int widest = screenWidth <= 1024 ? screenWidth : std::min(screenWidth - 480, 1000);
        if (!label || !HasWordWiderThan(text(), label->fontMetrics(), widest / 2))
            return false;
        // Measured on a box of its own: the order of this box's measurements decides its look.
        QMessageBox probe(icon(), QString(), text(), NoButton);
        probe.setTextFormat(textFormat());
        probe.setTextInteractionFlags(textInteractionFlags());
        auto* probeLabel = probe.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (!probeLabel)
            return false;
        probeLabel->setFont(label->font());
        probeLabel->setWordWrap(true);
        probe.layout()->activate();
        return probe.layout()->totalMinimumSize().width() > widest;
    }

    int exec() override {
        const QLabel* label = Label();
        if (label &&
            !HasWordWiderThan(text(), label->fontMetrics(), std::min(ScreenWidth(), 1000) / 4)) {
            layout()->setEnabled(false);
            resize(size()); // a window given a size is not fitted to its contents as it shows
        }
        return QMessageBox::exec();
    }

protected:
    void showEvent(QShowEvent* event) override {
        layout()->setEnabled(true);
        QMessageBox::showEvent(event);
    }

private:
    const QLabel* Label() const { return findChild<QLabel*>(QStringLiteral("qt_msgbox_label")); }
    int ScreenWidth() const { return screen() ? screen()->availableGeometry().width() : 800; }
};

} // namespace

Answer QtBackend::ShowMessageBox(const MessageBoxRequest& request) {
    // Whatever the text holds, it is shown as it is: no markup, and no link to open.
    const QString caption = ToQString(request.caption);
    const QString text = ToQString(request.text);
    QWidget* owner = BoxOwner();
    // The hourglass must not hide the pointer while the user reads the message.
    const Cursor before = GetCursor();
    SetCursor(Cursor::Arrow);
    int result;
    if (IsLong(text)) {
        result =
            ExecLongBox(caption, text, IconOf(request.icon), ButtonsOf(request.buttons), owner);
    } else {
        SizedOnShowBox box(IconOf(request.icon), caption, text, ButtonsOf(request.buttons), owner);
        KeepOwnerlessBoxOnTop(box);
        box.setTextFormat(Qt::PlainText);
        box.setTextInteractionFlags(Qt::TextSelectableByMouse);
        // A word too wide for any box (a long path) is broken across the lines of the long box.
        if (!box.CutsAWordOff())
            result = box.exec();
        else
            result = ExecLongBox(caption, text, box.icon(), box.standardButtons(), owner, true);
    }
    SetCursor(before);
    return AnswerOf(result);
}

void QtBackend::Terminate() {
    // Queued, so that it also works from inside the main window's creation, before exec().
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
}

void QtBackend::ShowHelpTopic(const std::string& file, int context) {
    ShowHelpWindow(file, context);
}

void InstallQtBackend() {
    static QtBackend backend;
    InstallBackend(&backend);
    // The windows were laid out for "MS Sans Serif"; these faces have close widths, so that the
    // fixed texts fit their controls.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                                QStringLiteral("Nimbus Sans"), QStringLiteral("Helvetica")});
}

} // namespace ui
} // namespace orvek
