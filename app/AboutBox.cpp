/*
 * Builds a fixed-size modal dialog in two passes: the controls are first laid out with design
 * texts, then a guarded pass reads the executable and overwrites them. The path given to the
 * constructor is kept in executable_ and serves the checksum, the caption and the file date, while
 * the product and version texts come from the resource embedded in the running program. The
 * checksum is taken first in the second pass, so a file that cannot be opened leaves the later
 * texts untouched.
 */
#include "app/AboutBox.h"

#include "app/AboutCrc.h"
#include "app/AboutVersion.h"
#include "app/DesktopIdentity.h"
#include "platform/Ui.h"
#include "platform/qt/Place.h"
#include "platform/qt/QtUi.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

namespace orvek::app {

namespace {

// Both texts are converted with fromLatin1, so keep them to plain ASCII; a character stored as
// several UTF-8 bytes would show as several wrong letters.
constexpr const char* kStatement = "Developed by Kestrane Pharmacy Informatics";
// The breaks here decide the lines on screen: the memo has wrapping and both scroll bars off, so a
// line that is too long is cut, not wrapped.
constexpr const char* kNotice = "Unauthorised access to or use of this system and its data\n"
                                "is an offence. All data must be used in accordance with\n"
                                "Kestrane's policy on security and privacy.";

// The product logo: a rounded tile with an arrow rising out of a tray (the invoice going up to
// the central system) and the product's name beside it.
QPixmap KestraneLogo() {
    const QSize size(153 * 2, 73 * 2); // drawn at twice the size, shown stretched
    QPixmap pixmap(size);
    // A new pixmap's pixels are undefined, so it must be cleared before anything is painted around
    // the shapes.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(2, 2);
    // The tile painter restores the painter's state, so the doubling above still holds for the
    // texts below. The tile ends at x 65, and the texts run from 70 to 153, the label's right
    // edge.
    PaintKestraneTile(p, QRectF(4, 6, 61, 61));
    const QColor teal(0x1f, 0x6f, 0x78);
    p.setPen(teal);
    QFont big(QStringLiteral("MS Sans Serif"));
    big.setPixelSize(14);
    big.setBold(true);
    p.setFont(big);
    p.drawText(QRectF(70, 14, 83, 24), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("KESTRANE"));
    QFont small(QStringLiteral("MS Sans Serif"));
    small.setPixelSize(13);
    p.setFont(small);
    p.drawText(QRectF(70, 38, 83, 22), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("UPLOAD"));
    return pixmap;
}

// The label is sized to the text it gets here. A caller that sets another text later must size it
// again, as FormCreate does.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int left, int top,
                  Qt::Alignment alignment) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->move(left, top);
    label->adjustSize();
    return label;
}

} // namespace

QString AboutCaption(const std::string& executable) {
    std::string name = executable;
    // Both separators count, so a Windows path is cut correctly even where the backslash is an
    // ordinary character in a name.
    const std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    // A real extension only: the dot is neither the first character nor more than three from
    // the end, so "kestrane-upload" keeps its whole name.
    const std::size_t dot = name.rfind('.');
    // In "UPLOAD.EXE" the dot is at 6 and 10 - 6 = 4, so the extension goes; in "kestrane.upload"
    // 15 - 8 = 7 keeps it. A trailing dot fails the second test and stays.
    if (dot != std::string::npos && dot > 0 && dot + 1 < name.size() && name.size() - dot <= 4)
        name.erase(dot);
    return QStringLiteral("About ") + QFile::decodeName(name.c_str());
}

// In the pattern MM is the month and mm the minutes; HH counts 24 hours. An English locale gives
// "March 05, 2024 14:07".
QString AboutDateText(const QDateTime& lastWrite, const QLocale& locale) {
    return locale.toString(lastWrite.toLocalTime(), QStringLiteral("MMMM dd, yyyy HH:mm"));
}

// The path is turned into the file system's own bytes, which open() takes and decodeName later
// reverses. The application object must exist, since Qt derives the path from it.
TfrmOrvekAbout::TfrmOrvekAbout(QWidget* parent)
    : TfrmOrvekAbout(QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString(),
                     parent) {}

TfrmOrvekAbout::TfrmOrvekAbout(const std::string& executable, QWidget* parent)
    : QDialog(parent), executable_(executable) {
    // Has to come first: FormCreate writes through the control pointers, which are null until this
    // has run.
    CreateControls();
    MakeTextsPlain(*this);
    // An error here (a file that cannot be opened) goes to the general error report; the box is
    // still shown, with what was not filled at its design texts.
    ui::Guarded([this] { FormCreate(); });
}

void TfrmOrvekAbout::CreateControls() {
    setObjectName(QStringLiteral("frmOrvekAbout"));
    setWindowTitle(QStringLiteral("About"));
    // Set before any child exists, because the children inherit it and MakeLabel measures its text
    // at once.
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);
    setFixedSize(353, 236);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);

    panel = Place<QFrame>(this, "Panel1");
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Raised);
    panel->setLineWidth(1);
    panel->setGeometry(8, 8, 337, 185);
    // The lowered outer bevel around the raised panel.
    auto* outer = new QFrame(this);
    // One pixel larger than the panel on each side (7 against 8, 339 against 337). As the later
    // sibling it would cover the panel, so it is lowered and just its rim shows.
    outer->setFrameShape(QFrame::Panel);
    outer->setFrameShadow(QFrame::Sunken);
    outer->setGeometry(7, 7, 339, 187);
    outer->lower();

    OrvekLogo = Place<QLabel>(panel, "OrvekLogo");
    OrvekLogo->setGeometry(8, 8, 153, 73);
    // Shrinks the double-size logo into the 153 x 73 label.
    OrvekLogo->setScaledContents(true);
    OrvekLogo->setPixmap(KestraneLogo());

    ProgramIcon = Place<QLabel>(panel, "ProgramIcon");
    ProgramIcon->setGeometry(176, 8, 145, 73);

    lblProductName = MakeLabel(panel, "lblProductName", QStringLiteral("Kestrane Upload"), 5, 80,
                               Qt::AlignHCenter);
    lblGovStatement = MakeLabel(panel, "lblGovStatement", QString::fromLatin1(kStatement), 5, 96,
                                Qt::AlignHCenter);

    noticeText = Place<QPlainTextEdit>(panel, "Memo1");
    noticeText->setGeometry(8, 112, 321, 49);
    noticeText->setFrameShape(QFrame::NoFrame);
    noticeText->setReadOnly(true);
    noticeText->setFocusPolicy(Qt::NoFocus);
    noticeText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    noticeText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    noticeText->setLineWrapMode(QPlainTextEdit::NoWrap);
    noticeText->document()->setDocumentMargin(0);
    // The text field takes the dialog's window colour as its background, so that the notice reads
    // as part of the panel rather than as an input field.
    QPalette memoPalette = noticeText->palette();
    memoPalette.setColor(QPalette::Base, palette().color(QPalette::Window));
    noticeText->setPalette(memoPalette);
    noticeText->setPlainText(QString::fromLatin1(kNotice));

    lblVersion = MakeLabel(panel, "lblVersion", QStringLiteral("Version:"), 8, 160, Qt::AlignLeft);
    lblDate =
        MakeLabel(panel, "lblDate", QStringLiteral("January 30, 2000"), 97, 160, Qt::AlignHCenter);
    // Centred between the version and the checksum, whatever the month's name.
    lblDate->resize(232 - 97, lblDate->height());
    lblCRC = MakeLabel(panel, "lblCRC", QStringLiteral("CRC: DDDDDDDD"), 232, 160, Qt::AlignLeft);

    OKButton = Place<QPushButton>(this, "OKButton", QStringLiteral("OK"));
    // Centred in the dialog: (353 - 75) / 2 = 139.
    OKButton->setGeometry(139, 204, 75, 25);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    // rect().center() is half the dialog in its own coordinates, so subtracting it puts the
    // middles together. Without a screen the position is left to the window system.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TfrmOrvekAbout::FormCreate() {
    std::int64_t length = 0;
    std::uint16_t readError = 0;
    // Throws when the file cannot be opened, and then nothing below runs. The value is shown as
    // eight digits with leading zeros: 0x1A2B becomes "CRC: 00001A2B".
    const std::uint32_t crc = ComputeFileCrc(executable_, length, readError);
    // A read that failed is said as such: the CRC of no bytes would look like a real checksum.
    lblCRC->setText(readError
                        ? QString::fromLatin1(kCrcReadFailed)
                        : QStringLiteral("CRC: ") +
                              QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0')).toUpper());
    lblCRC->adjustSize();

    setWindowTitle(AboutCaption(executable_));

    std::string version;
    std::string product;
    // Also sets the date label, so this call fills three texts, not two.
    ReadVersionInfo(version, product);
    lblProductName->setText(ToQString(product));
    lblVersion->setText(QStringLiteral("Version: ") + ToQString(version));
    lblVersion->adjustSize();

    // Both labels were as wide as their design text. At 337 - 10 = 327 they span the panel with 5
    // pixels left on each side, and their centred alignment takes effect.
    lblProductName->resize(panel->width() - 10, lblProductName->sizeHint().height());
    lblGovStatement->resize(panel->width() - 10, lblGovStatement->sizeHint().height());

    // Without a program icon the logo has the row to itself and moves to x (337 - 153) / 2 = 92.
    if (ProgramIcon->pixmap().isNull())
        OrvekLogo->move((panel->width() - OrvekLogo->width()) / 2, OrvekLogo->y());
}

void TfrmOrvekAbout::ReadVersionInfo(std::string& version, std::string& product) {
    // Starting from the "not in file" texts covers a program without a resource, where parsing is
    // skipped.
    VersionStrings strings{kVersionNotInFile, kProductNotInFile};
    if (EmbeddedVersionSize() > 0)
        strings = ParseVersionResource(EmbeddedVersionResource());
    version = strings.version;
    product = strings.product;

    // The date belongs to the file named by executable_, whereas the texts above belong to the
    // running program. If the path does not exist, the label keeps its text.
    const QFileInfo entry(QFile::decodeName(executable_.c_str()));
    if (entry.exists()) {
        lblDate->setText(AboutDateText(entry.lastModified(), QLocale()));
    }
}

void ShowAboutBox() {
    // The box lives on the stack: exec() returns when it is closed, and the destructor then
    // deletes its child controls, so no pointer to them may be kept.
    TfrmOrvekAbout box(ui::BoxOwner());
    box.exec();
}

} // namespace orvek::app
