/*
 * Runs the dialog that edits the look of the sign-on window and moves those settings between the
 * registry, the shared SignonTexts and the controls. Showing the dialog loads the stored values
 * into the radio groups and introFont_; the user then edits these copies, and nothing reaches the
 * registry before OK. OK stores the values first, closes the dialog and then applies the result to
 * the sign-on window handed in through SetSignOnWindow, so that call has to come before the dialog
 * is used on an open window. While the dialog is up it also swaps the application's help file, and
 * done puts the old one back.
 */
#include "broker/signon/SignonConfiguration.h"

#include "broker/core/RPCBroker.h"
#include "broker/richtext/HVNRichEdit.h"
#include "broker/settings/Registry.h"
#include "broker/signon/RadioGroup.h"
#include "platform/Context.h"
#include "platform/Errors.h"
#include "platform/Pieces.h"
#include "platform/Ui.h"
#include "platform/qt/Place.h"
#include "platform/qt/QtUi.h"

#include <QFontDialog>
#include <QFontInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QVBoxLayout>

namespace orvek {

// Returns a reference into the current context, so what LoadSignOnSettings or StoreSignOnSettings
// puts there is seen by every later caller in the same context.
SignonTexts& CurrentSignonTexts() {
    return CurrentContext().Part<SignonTexts>();
}

namespace {

constexpr int kHelpContext = 2;
// Shown for F1 while the Defaults button has the focus; the Help button itself uses kHelpContext.
constexpr int kDefaultsHelpContext = 4;
// Family and point size joined by "^", the same form StoreSignOnSettings writes.
constexpr char kDefaultFont[] = "Courier New^8";

// Piece 1 of a stored choice as a number; 0 when it is not one.
int ChoiceOf(const std::string& value) {
    // A stored choice may carry coordinates after the number: "1^120^80" gives 1. Text that does
    // not convert falls back to 0, the first radio button, instead of stopping the load.
    try {
        return StrToInt(GetPiece(value, "^", 1));
    } catch (const EConvertError&) {
        return 0;
    }
}

// Must agree with kDefaultFont in family and size, since one serves the Defaults button and the
// other a missing registry value.
QFont DefaultIntroFont() {
    QFont font(QStringLiteral("Courier New"));
    font.setPointSize(8);
    font.setBold(true);
    return font;
}

} // namespace

TFontStyles StylesOf(const QFont& font) {
    return {font.bold(), font.italic(), font.underline(), font.strikeOut()};
}

// Sets all four attributes, so a false member also clears a style the font already had.
void ApplyStyles(QFont& font, const TFontStyles& styles) {
    font.setBold(styles.Bold);
    font.setItalic(styles.Italic);
    font.setUnderline(styles.Underline);
    font.setStrikeOut(styles.StrikeOut);
}

void CentreOnScreen(QWidget& window) {
    QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The available geometry leaves out task bars and the like, and move() places the outer frame,
    // so the frame rectangle is centred and not the client area. A 640 x 500 frame in a 1920 x
    // 1040 area at 0,0 goes to 640,270.
    const QRect area = screen->availableGeometry();
    QRect frame = window.frameGeometry();
    frame.moveCenter(area.center());
    window.move(frame.topLeft());
}

TSignonConfiguration::TSignonConfiguration(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("SignonConfiguration"));
    // Gives IntroFont a usable value before the settings have been loaded.
    introFont_ = DefaultIntroFont();
    CreateControls();
    MakeTextsPlain(*this);
}

void TSignonConfiguration::CreateControls() {
    setWindowTitle(QStringLiteral("Sign-on Properties"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    font.setBold(true);
    setFont(font);

    auto* frame = Place<QGroupBox>(this, "Bevel1");
    // The order of the captions is the stored format: 0 Center, 1 Current, 2 Remember. Reordering
    // them would change the meaning of values already in the registry; the size group below
    // follows the same numbering.
    rgrWindowPosition =
        Place<TRadioGroup>(frame, "rgrWindowPosition", QStringLiteral("Window Position"),
                           QStringList{QStringLiteral("Center"), QStringLiteral("Current"),
                                       QStringLiteral("Remember")},
                           1);
    rgrWindowSize =
        Place<TRadioGroup>(frame, "rgrWindowSize", QStringLiteral("Window Size"),
                           QStringList{QStringLiteral("Normal"), QStringLiteral("Current"),
                                       QStringLiteral("Remember")},
                           1);
    grpIntroText = Place<QGroupBox>(frame, "grpIntroText", QStringLiteral("Intro Text"));
    // Index 0 is cream and 1 is white, both in the registry and in ApplyToSignOnWindow.
    rgrIntroBackClr =
        new TRadioGroup(QStringLiteral("Background Color"),
                        {QStringLiteral("Cream"), QStringLiteral("White")}, 2, grpIntroText);
    rgrIntroBackClr->setObjectName(QStringLiteral("rgrIntroBackClr"));
    btnChangeFont =
        Place<QPushButton>(grpIntroText, "btnChangeFont", QStringLiteral("Change Font"));

    auto* introLayout = new QVBoxLayout(grpIntroText);
    introLayout->addWidget(rgrIntroBackClr);
    introLayout->addWidget(btnChangeFont, 0, Qt::AlignHCenter);
    auto* windowLayout = new QHBoxLayout;
    windowLayout->addWidget(rgrWindowPosition);
    windowLayout->addWidget(rgrWindowSize);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->addLayout(windowLayout);
    frameLayout->addWidget(grpIntroText);

    OKBtn = Place<QPushButton>(this, "OKBtn", QStringLiteral("OK"));
    OKBtn->setDefault(true);
    CancelBtn = Place<QPushButton>(this, "CancelBtn", QStringLiteral("Cancel"));
    btnDefaults = Place<QPushButton>(this, "btnDefaults", QStringLiteral("&Defaults"));
    HelpBtn = Place<QPushButton>(this, "HelpBtn", QStringLiteral("&Help"));
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    buttons->addWidget(btnDefaults);
    buttons->addWidget(HelpBtn);
    buttons->addStretch(1);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(frame, 1);
    layout->addLayout(buttons);
    // A fixed dialog border: the designed size, or more where this platform's controls need it.
    setFixedSize(sizeHint().expandedTo(QSize(401, 265)));

    connect(OKBtn, &QPushButton::clicked, this, [this] { ui::Guarded([this] { OKBtnClick(); }); });
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnChangeFont, &QPushButton::clicked, this,
            [this] { ui::Guarded([this] { btnChangeFontClick(); }); });
    connect(btnDefaults, &QPushButton::clicked, this,
            [this] { ui::Guarded([this] { btnDefaultsClick(); }); });
    connect(HelpBtn, &QPushButton::clicked, this,
            [this] { ui::Guarded([this] { HelpBtnClick(); }); });
}

// Keeps plain pointers without owning them, so they must be valid or null whenever the settings
// are stored or applied.
void TSignonConfiguration::SetSignOnWindow(QWidget* window, THVNCustomRichEdit* introText) {
    signOnWindow_ = window;
    introText_ = introText;
}

std::string TSignonConfiguration::StyleToLetters(const TFontStyles& styles) const {
    std::string letters;
    if (styles.Bold)
        letters += 'B';
    if (styles.Italic)
        letters += 'I';
    if (styles.Underline)
        letters += 'U';
    if (styles.StrikeOut)
        letters += 'S';
    return letters;
}

// Order and repeats do not matter, and other characters, lower case included, are ignored: "SB"
// gives bold and strike-out.
TFontStyles TSignonConfiguration::LettersToStyle(const std::string& letters) const {
    const auto has = [&](char c) { return letters.find(c) != std::string::npos; };
    return {has('B'), has('I'), has('U'), has('S')};
}

void TSignonConfiguration::LoadSignOnSettings() {
    SignonTexts& texts = CurrentSignonTexts();
    RegistryWriteBatch defaults; // a first start's defaults in one rewrite
    texts.SignonPosText = RegistryReadDefault(HKEY_LOCAL_MACHINE, kSignonKey, "SignonPos", "0");
    rgrWindowPosition->SetItemIndex(ChoiceOf(texts.SignonPosText));
    texts.SignonSizText = RegistryReadDefault(HKEY_LOCAL_MACHINE, kSignonKey, "SignonSiz", "0");
    rgrWindowSize->SetItemIndex(ChoiceOf(texts.SignonSizText));
    rgrIntroBackClr->SetItemIndex(
        RegistryReadInteger(HKEY_LOCAL_MACHINE, kSignonKey, "IntroBackClr", "0"));
    texts.IntroTextFontText =
        RegistryReadDefault(HKEY_LOCAL_MACHINE, kSignonKey, "IntroTextFont", kDefaultFont);
    // The default "Courier New^8" splits into the family "Courier New" and the size 8.
    QFont font(ToQString(GetPiece(texts.IntroTextFontText, "^", 1)));
    font.setPointSize(SettingPieceNumber(HKEY_LOCAL_MACHINE, kSignonKey, "IntroTextFont",
                                         texts.IntroTextFontText,
                                         GetPiece(texts.IntroTextFontText, "^", 2)));
    const std::string style =
        RegistryReadDefault(HKEY_LOCAL_MACHINE, kSignonKey, "IntroTextStyle", "");
    ApplyStyles(font,
                style.empty() ? TFontStyles{true, false, false, false} : LettersToStyle(style));
    // Assigned after the conversions, so a font size that raises leaves the previous introFont_ in
    // place, though the radio groups have already changed by then.
    introFont_ = font;
    defaults.Commit();
}

void TSignonConfiguration::StoreSignOnSettings() {
    SignonTexts& texts = CurrentSignonTexts();
    const int position = rgrWindowPosition->ItemIndex();
    // Current records the window's place at this moment, top before left: a window at x 80, y 120
    // is stored as "1^120^80". With no window, or for another choice, the bare number is stored,
    // and no selection (-1) becomes 0.
    if (position == 1 && signOnWindow_) {
        texts.SignonPosText =
            "1^" + std::to_string(signOnWindow_->y()) + "^" + std::to_string(signOnWindow_->x());
    } else {
        texts.SignonPosText = std::to_string(position < 0 ? 0 : position);
    }
    RegistryWrite(HKEY_LOCAL_MACHINE, kSignonKey, "SignonPos", texts.SignonPosText);

    const int size = rgrWindowSize->ItemIndex();
    // Here the width comes first, then the height: a 631 x 467 window gives "1^631^467".
    if (size == 1 && signOnWindow_) {
        texts.SignonSizText = "1^" + std::to_string(signOnWindow_->width()) + "^" +
                              std::to_string(signOnWindow_->height());
    } else {
        texts.SignonSizText = std::to_string(size < 0 ? 0 : size);
    }
    RegistryWrite(HKEY_LOCAL_MACHINE, kSignonKey, "SignonSiz", texts.SignonSizText);

    const int colour = rgrIntroBackClr->ItemIndex();
    RegistryWrite(HKEY_LOCAL_MACHINE, kSignonKey, "IntroBackClr",
                  std::to_string(colour < 0 ? 0 : colour));
    // pointSize() is -1 for a font sized in pixels; QFontInfo then supplies the point size of the
    // font really in use.
    int points = introFont_.pointSize();
    if (points <= 0)
        points = QFontInfo(introFont_).pointSize();
    texts.IntroTextFontText = FromQString(introFont_.family()) + "^" + std::to_string(points);
    RegistryWrite(HKEY_LOCAL_MACHINE, kSignonKey, "IntroTextFont", texts.IntroTextFontText);
    RegistryWrite(HKEY_LOCAL_MACHINE, kSignonKey, "IntroTextStyle",
                  StyleToLetters(StylesOf(introFont_)));
}

void TSignonConfiguration::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A repeated show event before done must not reload, which would discard the user's edits and
    // save the broker's help file as the one to restore.
    if (helpFileSet_)
        return;
    ui::Guarded([this] {
        LoadSignOnSettings();
        savedHelpFile_ = ui::HelpFile();
        // Set before the registry read and the switch, so done still restores the old help file if
        // either raises. If loading raises, the flag stays false and done leaves the help file
        // alone.
        helpFileSet_ = true;
        ui::SetHelpFile(
            ui::BrokerHelpFile(RegistryRead(HKEY_LOCAL_MACHINE, kBrokerKey, "BrokerDr")));
    });
    OKBtn->setFocus();
}

// Accept and reject both end here, so OK and Cancel alike restore the help file. Clearing the flag
// makes the next showing load the settings afresh.
void TSignonConfiguration::done(int result) {
    if (helpFileSet_) {
        ui::SetHelpFile(savedHelpFile_);
        helpFileSet_ = false;
    }
    QDialog::done(result);
}

void TSignonConfiguration::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        ui::Guarded([this] {
            ui::ShowHelp(focusWidget() == btnDefaults ? kDefaultsHelpContext : kHelpContext);
        });
        return;
    }
    QDialog::keyPressEvent(event);
}

void TSignonConfiguration::OKBtnClick() {
    // Storing comes first because Current has to measure the window before it is resized or moved,
    // and because an exception here keeps the dialog open with nothing applied.
    StoreSignOnSettings();
    accept();
    ApplyToSignOnWindow();
}

void TSignonConfiguration::ApplyToSignOnWindow() {
    if (signOnWindow_) {
        // Resizing precedes centring, since CentreOnScreen works from the frame's size. Choices
        // other than 0 leave the open window as it is.
        if (rgrWindowSize->ItemIndex() == 0)
            signOnWindow_->resize(kNormalSignonWidth, kNormalSignonHeight);
        if (rgrWindowPosition->ItemIndex() == 0)
            CentreOnScreen(*signOnWindow_);
    }
    if (introText_) {
        // The cream is kCreamColour with red in the low byte: 255 + 251 * 256 + 240 * 65536 =
        // 15793151.
        introText_->SetColor(rgrIntroBackClr->ItemIndex() == 0 ? QColor(255, 251, 240)
                                                               : QColor(Qt::white));
        introText_->setFont(introFont_);
    }
}

void TSignonConfiguration::btnChangeFontClick() {
    QFontDialog dialog(introFont_, this);
    dialog.setObjectName(QStringLiteral("FontDialog1"));
    dialog.setOption(QFontDialog::DontUseNativeDialog);
    // Changes just the edited copy; the intro text gets the font when OK is pressed.
    if (dialog.exec() == QDialog::Accepted)
        introFont_ = dialog.selectedFont();
}

void TSignonConfiguration::btnDefaultsClick() {
    if (ui::MessageBox("Are you sure you want to reset all settings to their defaults?", {},
                       ui::Buttons::YesNo, ui::Icon::Warning) != ui::Answer::Yes)
        return;
    // Resets the controls and the edited font, not the registry, so Cancel still drops the reset.
    rgrWindowPosition->SetItemIndex(0);
    rgrWindowSize->SetItemIndex(0);
    rgrIntroBackClr->SetItemIndex(0);
    introFont_ = DefaultIntroFont();
}

void TSignonConfiguration::HelpBtnClick() {
    ui::ShowHelp(kHelpContext);
}

} // namespace orvek
