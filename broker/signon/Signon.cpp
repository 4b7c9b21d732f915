/*
 * The sign-on window sends the access and verify codes to the server and records success in its
 * tag. PrepareSignOnWindow runs first on the unshown window: it does the setup call, fills the
 * server labels and tries the proxies, so the window may never be shown. On first showing, the
 * intro text is fetched and the help file switched. OK sends the codes and either closes or lets
 * the user try again. Closing passes through done, which once wipes the codes, restores the help
 * file and stores the size and position where these are remembered.
 */
#include "broker/signon/Signon.h"

#include "broker/core/Login.h"
#include "broker/core/RPCBroker.h"
#include "broker/core/SignOnCalls.h"
#include "broker/richtext/HVNRichEdit.h"
#include "broker/settings/Registry.h"
#include "broker/signon/RadioGroup.h"
#include "broker/signon/SignonConfiguration.h"
#include "broker/signon/SignonMessages.h"
#include "broker/signon/SingleSignOn.h"
#include "broker/signon/VCEdit.h"
#include "platform/Context.h"
#include "platform/Errors.h"
#include "platform/Pieces.h"
#include "platform/Text.h"
#include "platform/Ui.h"
#include "platform/qt/Place.h"
#include "platform/qt/QtUi.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QValidator>

#include <algorithm>

namespace orvek {

namespace {

constexpr int kHelpContext = 1;

// The sign-on window's part of the context: the window while it exists.
struct SignOnWindowPart {
    // Not owned: the constructor registers the window and the destructor removes it.
    TfrmSignon* window = nullptr;
};

TfrmSignon*& ShownWindow() {
    return CurrentContext().Part<SignOnWindowPart>().window;
}

// Turns the text to capitals while it is typed, one character for one.
class UpperCaseValidator final : public QValidator {
public:
    using QValidator::QValidator;
    // Nothing is refused. Since the length does not change, the cursor position can stay as it is.
    State validate(QString& input, int& /*pos*/) const override {
        for (QChar& c : input)
            c = c.toUpper();
        return Acceptable;
    }
};

QFont Bold(const char* family, int pixels) {
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(pixels);
    font.setBold(true);
    return font;
}

// Pieces 2 and 3 of a stored value as numbers; nothing when either is not one.
std::optional<QPoint> NumbersOf(const std::string& value) {
    try {
        // For example, "2^640^480" gives the point (640, 480). The first piece is the mode and is
        // not looked at here.
        return QPoint(StrToInt(GetPiece(value, "^", 2)), StrToInt(GetPiece(value, "^", 3)));
    } catch (const EConvertError&) {
        return std::nullopt;
    }
}

} // namespace

QPixmap SignOnLogo(qreal devicePixelRatio) {
    // Drawn at the screen's pixels, so that it is sharp on a screen of high density too.
    QPixmap logo(QSize(117, 78) * devicePixelRatio);
    // From here on the painter works in logical units. At a ratio of 2 the pixmap has 234 by 156
    // pixels, yet the drawing below still uses 117 by 78.
    logo.setDevicePixelRatio(devicePixelRatio);
    logo.fill(QColor(0, 51, 102));
    QPainter p(&logo);
    p.setPen(QColor(255, 251, 240));
    p.setFont(Bold("Liberation Sans", 22));
    p.drawText(QRect(0, 0, 117, 78), Qt::AlignCenter, QStringLiteral("ORVEK"));
    return logo;
}

namespace {

// Builds one captioned field of the server strip and hands its value label back through the
// reference, to be filled once the setup reply is there.
QFrame* Box(QWidget* owner, const char* caption, QLabel*& value, const char* name) {
    auto* box = new QFrame(owner);
    box->setFrameShape(QFrame::Panel);
    box->setFrameShadow(QFrame::Sunken);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(4, 1, 4, 1);
    layout->addWidget(new QLabel(QString::fromLatin1(caption), box));
    value = new QLabel(box);
    value->setObjectName(QString::fromLatin1(name));
    QFont font = value->font();
    font.setBold(true);
    value->setFont(font);
    layout->addWidget(value, 1);
    return box;
}

} // namespace

TfrmSignon* CurrentSignOnWindow() {
    // Null while no sign-on window exists. A window that has been created but not shown counts as
    // existing.
    return ShownWindow();
}

TfrmSignon::TfrmSignon(QWidget* owner, TRPCBroker* signOnBroker)
    : QDialog(owner), signOnBroker_(signOnBroker) {
    setObjectName(QStringLiteral("frmSignon"));
    CreateControls();
    MakeTextsPlain(*this);
    // Needs the finished controls, as it sets the colour and font of the intro text.
    FormCreate();
    // Registered last: if an earlier step throws, the destructor does not run and could not take
    // the pointer out again.
    ShownWindow() = this;
}

TfrmSignon::~TfrmSignon() {
    // Compared first, so that releasing an older window does not remove the entry of a newer one.
    if (ShownWindow() == this)
        ShownWindow() = nullptr;
    // Released without closing (discarded unshown, or never closed): nothing is stored then.
    WipeCodeField(*accessCode);
    WipeCodeField(*verifyCode);
    // Only a window that was shown has switched the help file, and a closed one has already
    // switched it back in FormClose.
    if (shown_ && !closed_)
        ui::SetHelpFile(savedHelpFile_);
}

void TfrmSignon::CreateControls() {
    setWindowTitle(QStringLiteral("ORVEK Sign-on"));
    QFont font(QStringLiteral("System"));
    font.setPixelSize(18);
    setFont(font);
    resize(kNormalSignonWidth, kNormalSignonHeight);

    auto* upper = Place<QFrame>(this, "pnlUpper");
    upper->setFrameShape(QFrame::Panel);
    upper->setFrameShadow(QFrame::Sunken);
    introText = Place<THVNRichEdit>(upper, "introText");
    introText->SetURLDetect(true);
    introText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    introText->setFont(Bold("Courier New", 11));
    introText->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(introText, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { ShowIntroContextMenu(pos); });
    auto* upperLayout = new QVBoxLayout(upper);
    upperLayout->setContentsMargins(4, 4, 4, 4);
    upperLayout->addWidget(introText);

    auto* lower = Place<QFrame>(this, "pnlLower");
    lower->setFixedHeight(144);
    Image1 = Place<QLabel>(lower, "Image1");
    Image1->setFixedSize(117, 78);
    Image1->setPixmap(SignOnLogo(Image1->devicePixelRatioF()));

    auto* codes = Place<QFrame>(lower, "pnlCodes");
    codes->setFixedWidth(349);
    // The window's large face would not fit the code fields' labels beside them.
    QFont small = font;
    small.setPixelSize(13);
    codes->setFont(small);
    lblAccessCode = Place<QLabel>(codes, "lblAccessCode", QStringLiteral("Access Code:"));
    lblVerifyCode = Place<QLabel>(codes, "lblVerifyCode", QStringLiteral("Verify Code:"));
    for (QLabel* label : {lblAccessCode, lblVerifyCode}) {
        QFont f = label->font();
        f.setBold(true);
        label->setFont(f);
    }
    const auto codeField = [&](const char* name, const char* accessible, QLabel* label) {
        auto* field = new QLineEdit(codes);
        field->setObjectName(QString::fromLatin1(name));
        field->setFixedSize(97, 25);
        // Each field owns its own validator, which is deleted together with the field.
        field->setValidator(new UpperCaseValidator(field));
        MakeCodeField(*field, QString::fromLatin1(accessible));
        label->setBuddy(field);
        return field;
    };
    accessCode = codeField("accessCode", "Access Code", lblAccessCode);
    verifyCode = codeField("verifyCode", "Verify Code", lblVerifyCode);
    btnOk = Place<QPushButton>(codes, "btnOk", QStringLiteral("&OK"));
    btnOk->setDefault(true);
    btnCancel = Place<QPushButton>(codes, "btnCancel", QStringLiteral("&Cancel"));
    // Without this, moving the focus to Cancel would make it the default button in place of OK.
    btnCancel->setAutoDefault(false);
    cbxChangeVerifyCode =
        Place<QCheckBox>(codes, "cbxChangeVerifyCode", QStringLiteral("Change Verify Code"));

    auto* grid = new QGridLayout(codes);
    grid->addWidget(lblAccessCode, 0, 0);
    grid->addWidget(accessCode, 0, 1);
    grid->addWidget(btnOk, 0, 2);
    grid->addWidget(lblVerifyCode, 1, 0);
    grid->addWidget(verifyCode, 1, 1);
    grid->addWidget(btnCancel, 1, 2);
    grid->addWidget(cbxChangeVerifyCode, 2, 1, 1, 2);

    auto* strip = Place<QFrame>(lower, "pnlServer");
    strip->setFrameShape(QFrame::Panel);
    strip->setFrameShadow(QFrame::Raised);
    strip->setFont(small);
    auto* stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(2, 2, 2, 2);
    stripLayout->addWidget(Box(strip, "Server:", lblServer, "lblServer"), 3);
    stripLayout->addWidget(Box(strip, "Volume:", lblVolume, "lblVolume"), 2);
    stripLayout->addWidget(Box(strip, "UCI:", lblUCI, "lblUCI"), 2);
    stripLayout->addWidget(Box(strip, "Port:", lblPort, "lblPort"), 2);

    auto* top = new QHBoxLayout;
    top->addWidget(Image1, 0, Qt::AlignCenter);
    top->addStretch(1);
    top->addWidget(codes);
    auto* lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(4, 4, 4, 0);
    lowerLayout->addLayout(top, 1);
    lowerLayout->addWidget(strip);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(upper, 1);
    layout->addWidget(lower);

    // Each call puts its second widget directly after its first, so the chain has to be built from
    // front to back.
    setTabOrder(introText, accessCode);
    setTabOrder(accessCode, verifyCode);
    setTabOrder(verifyCode, btnOk);
    setTabOrder(btnOk, btnCancel);
    setTabOrder(btnCancel, cbxChangeVerifyCode);

    actProperties = Place<QAction>(this, "actProperties", QStringLiteral("&Properties..."));
    actProperties->setShortcut(QKeySequence(QString::fromLatin1(kPropertiesShortcut)));
    actProperties->setShortcutContext(Qt::WindowShortcut);
    // Adding the action to the window makes its shortcut work there and, with the policy below,
    // puts it into the window's context menu.
    addAction(actProperties);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(actProperties, &QAction::triggered, this,
            [this] { ui::Guarded([this] { ShowProperties(); }); });

    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
}

void TfrmSignon::FormCreate() {
    SignonTexts& texts = CurrentSignonTexts();
    // Held until FormClose or the window's release, so it covers the proxy attempts in
    // PrepareSignOnWindow, which come before any showing.
    proxyErrors_ = std::make_unique<ProxyErrorListHolder>();
    // Done before the first showing, because changing a window flag hides a window that is already
    // visible.
    setWindowFlag(Qt::WindowStaysOnTopHint);

    // This dialog is never shown; it serves to load the settings and to read the choices from its
    // groups.
    TSignonConfiguration properties(nullptr);
    properties.LoadSignOnSettings();
    std::optional<QPoint> size;
    // Item 0 means the normal size. For any other item the stored size is used, and an unreadable
    // one falls back to the normal size.
    if (properties.rgrWindowSize->ItemIndex() != 0)
        size = NumbersOf(texts.SignonSizText);
    if (size)
        resize(size->x(), size->y());
    else
        resize(kNormalSignonWidth, kNormalSignonHeight);
    std::optional<QPoint> place;
    // The position is stored with the top first: "2^40^100" gives the point (40, 100), so the call
    // below swaps the two and moves to x 100, y 40. An unreadable value centres the window.
    if (properties.rgrWindowPosition->ItemIndex() != 0)
        place = NumbersOf(texts.SignonPosText); // top, left
    if (place)
        move(place->y(), place->x());
    else
        CentreOnScreen(*this);
    introText->SetColor(properties.rgrIntroBackClr->ItemIndex() == 0 ? QColor(255, 251, 240)
                                                                     : QColor(Qt::white));
    introText->setFont(properties.IntroFont());
}

void TfrmSignon::ClampIntoScreen() {
    // The screen under the middle of the window is preferred, then the one under its top left
    // corner, then the primary one, so a position stored for a screen that is gone still finds a
    // place.
    QScreen* screen = QGuiApplication::screenAt(frameGeometry().center());
    if (!screen)
        screen = QGuiApplication::screenAt(pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QRect frame = frameGeometry();
    // The title bar and borders that the window system adds. The whole frame has to fit, while
    // resize takes the size without them.
    const int extraWidth = frame.width() - width();
    const int extraHeight = frame.height() - height();
    // With 1000 pixels available and 16 for the borders, a width of 1200 becomes 984; a width of
    // 500 stays.
    const int w = std::max(1, std::min(width(), area.width() - extraWidth));
    const int h = std::max(1, std::min(height(), area.height() - extraHeight));
    if (w != width() || h != height())
        resize(w, h);
    // The highest x keeps the right edge on the screen: for a screen from 0 to 1920, a width of
    // 500 and 16 of borders it is 1404, so a window at 1600 moves to 1404. The reduced w is used,
    // as std::clamp needs an upper bound that is not below the lower one.
    const int x = std::clamp(frame.x(), area.left(), area.left() + area.width() - w - extraWidth);
    const int y = std::clamp(frame.y(), area.top(), area.top() + area.height() - h - extraHeight);
    if (x != frame.x() || y != frame.y())
        move(x, y);
}

TRPCBroker& TfrmSignon::Broker() {
    // The broker passed in comes first. Without one, the shared RpcbiBroker is created on first
    // use and then reused.
    if (signOnBroker_)
        return *signOnBroker_;
    if (!RpcbiBroker)
        RpcbiBroker = std::make_unique<TRPCBroker>(this);
    return *RpcbiBroker;
}

void TfrmSignon::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Show events can come again, for example after hiding, but the server call and the help file
    // switch belong to the first one only.
    if (shown_)
        return;
    shown_ = true;
    // Done here and not in FormCreate, because the size of the frame is not dependable before the
    // window is shown.
    ClampIntoScreen();
    accessCode->setFocus();
    try {
        FormShow();
    } catch (...) {
        // Nothing may pass into the event loop: the error ends the modal showing and goes to
        // whoever showed the window.
        showError_ = std::current_exception();
        // Queued, so that the rejection runs when the modal loop is turning and not in the middle
        // of showing. The session rethrows the stored error after exec.
        QMetaObject::invokeMethod(this, &QDialog::reject, Qt::QueuedConnection);
    }
}

void TfrmSignon::FormShow() {
    introText->Lines() = SignOnCalls(Broker()).Intro();
    // Saved before it is replaced, so that closing the window can put it back.
    savedHelpFile_ = ui::HelpFile();
    ui::SetHelpFile(ui::BrokerHelpFile(RegistryRead(HKEY_LOCAL_MACHINE, kBrokerKey, "BrokerDr")));
}

void TfrmSignon::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        ui::Guarded([] { ui::ShowHelp(kHelpContext); });
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        // Goes through the button so that the failure text is set as well; the dialog's own Escape
        // handling would only reject.
        btnCancel->click(); // the cancel button
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrmSignon::ShowIntroContextMenu(const QPoint& pos) {
    // The caller owns the standard menu, so it is deleted on return. The added action belongs to
    // the window and outlives it.
    std::unique_ptr<QMenu> menu(introText->createStandardContextMenu());
    menu->addSeparator();
    menu->addAction(actProperties);
    menu->exec(introText->viewport()->mapToGlobal(pos));
}

void TfrmSignon::ShowProperties() {
    TSignonConfiguration properties(this);
    properties.SetSignOnWindow(this, introText);
    properties.exec();
}

bool TfrmSignon::RunVerifyCodeChange() {
    TVCEdit editor(this);
    editor.RPCBroker = &Broker();
    // The current code is read from the field, so this must run before the window closes, which
    // wipes it.
    return editor.ChangeKnownVerifyCode(CodeOf(*verifyCode));
}

void TfrmSignon::btnOkClick() {
    // Cleared for each attempt; only a path that ends signed on sets it to 1.
    tag_ = 0;
    try {
        // Kept: the steps below read this answer after later calls.
        const CodesAnswer answer =
            SignOnCalls(Broker()).SendCodes(CodeOf(*accessCode).view(), CodeOf(*verifyCode).view());

        // The order of the checks decides what happens: a refused sign-on closes the window, an
        // expired verify code leads to the change dialog, and only refused codes leave the window
        // open for another try.
        if (answer.SignOnRefused()) {
            ui::ShowMessage(answer.Message());
            close();
            return;
        }
        if (answer.VerifyCodeExpired()) {
            ui::MessageBox("You must change your VERIFY CODE at this time.", {}, ui::Buttons::Ok,
                           ui::Icon::Warning);
            // An expired code counts as signed on only if the change succeeds. Otherwise the tag
            // stays 0 and the session reports failure.
            if (RunVerifyCodeChange())
                tag_ = 1;
            close();
            return;
        }
        if (answer.CodesRefused()) {
            // Both codes are wiped, not just one, so the next try starts from empty fields.
            WipeCodeField(*accessCode);
            WipeCodeField(*verifyCode);
            ShowErrorWindow(answer.Message());
            accessCode->setFocus();
            return;
        }
        AcceptedCodes(answer);
    } catch (const std::exception&) {
        // A failed call ends like a cancelled sign-on: the failure text is set and the window
        // closes.
        btnCancelClick();
    }
}

void TfrmSignon::AcceptedCodes(const CodesAnswer& answer) {
    tag_ = 1;
    if (!PendingMappingToken().empty()) {
        // Sent once: a later sign-on in this run (another user) must not map the account too.
        const SecretText token = PendingMappingToken();
        ClearPendingMappingToken();
        const MappingAnswer mapped = SignOnCalls(Broker()).MapAccount(token.view());
        // A refused mapping is only reported. The user stays signed on with the codes just
        // entered.
        if (mapped.Failed)
            ui::MessageBox("Could not map NT account to Orvek account - " + mapped.Reason, {},
                           ui::Buttons::Ok, ui::Icon::Error);
        else
            ui::MessageBox("Your NT account has been mapped to your Orvek account - you will not "
                           "be prompted for Orvek signon information for this system in the "
                           "future",
                           {}, ui::Buttons::Ok, ui::Icon::Information);
    }
    // The result is not used: the current code was accepted, so the sign-on stands even if the
    // user gives up the change.
    if (cbxChangeVerifyCode->isChecked())
        RunVerifyCodeChange();
    // Without messages in the answer no message window appears.
    if (const auto messages = answer.Messages()) {
        TfrmSignonMsg window(this);
        TextList& lines = window.mmoMsg->Lines();
        for (const std::string& line : *messages)
            lines.Add(line);
        window.exec();
    }
    // Comes last, since closing wipes the verify code that the change above still reads.
    close();
}

void TfrmSignon::btnCancelClick() {
    // Set before closing, so that the reason is on the broker when the modal loop returns to the
    // session.
    Broker().LogIn().SetFailureText("User Cancelled Login Process");
    close();
}

void TfrmSignon::done(int result) {
    // Accepting, rejecting and closing a visible dialog all arrive here. The flag is set before
    // the clean-up, so that runs once even if something in it closes the window again.
    if (!closed_) {
        closed_ = true;
        ui::Guarded([this] { FormClose(); });
    }
    QDialog::done(result);
}

void TfrmSignon::FormClose() {
    SignonTexts& texts = CurrentSignonTexts();
    // Wiped on closing and not only in the destructor, as the window object can live on until the
    // session is released.
    WipeCodeField(*accessCode);
    WipeCodeField(*verifyCode);
    if (shown_)
        ui::SetHelpFile(savedHelpFile_);
    proxyErrors_.reset();
    // Mode 2 alone follows the window: at 640 by 480 the value becomes "2^640^480". Other modes
    // keep their stored value, so resizing by hand does not change them.
    if (GetPiece(texts.SignonSizText, "^", 1) == "2") {
        texts.SignonSizText = "2^" + std::to_string(width()) + "^" + std::to_string(height());
        RegistryWrite(HKEY_LOCAL_MACHINE, kSignonKey, "SignonSiz", texts.SignonSizText);
    }
    if (GetPiece(texts.SignonPosText, "^", 1) == "2") {
        // Top before left, as FormCreate reads it: a window at x 100, y 40 is stored as
        // "2^40^100".
        texts.SignonPosText = "2^" + std::to_string(y()) + "^" + std::to_string(x());
        RegistryWrite(HKEY_LOCAL_MACHINE, kSignonKey, "SignonPos", texts.SignonPosText);
    }
}

// ----- PrepareSignOnWindow -----

TPrepareOutcome PrepareSignOnWindow(TfrmSignon& window) {
    // The window's own broker is used, so the setup, the proxy attempts and the later codes share
    // one connection.
    TRPCBroker& broker = window.Broker();
    std::optional<SignOnSetup> setup;
    try {
        // The labels are filled inside the same try, so an error while reading the reply also
        // counts as a failed setup and the session discards the window.
        setup.emplace(SignOnCalls(broker).Setup());
        window.lblServer->setText(ToQString(setup->ServerName()));
        window.lblVolume->setText(ToQString(setup->Volume()));
        window.lblUCI->setText(ToQString(setup->Uci()));
        window.lblPort->setText(ToQString(setup->Port()));
    } catch (const std::exception&) {
        return TPrepareOutcome::SetupFailed;
    }
    // Two states are settled at once: codes are needed, or the server has already signed the user
    // on. Only the third goes on to the proxies.
    switch (setup->State()) {
    case SignOnState::CodesNeeded:
        return TPrepareOutcome::WindowNeeded;
    case SignOnState::SignedOn:
        return TPrepareOutcome::Complete;
    case SignOnState::SingleSignOn:
        break;
    }

    const bool signedOn = TryProxySignOn(broker, setup->ProxyServers());
    // A failed proxy attempt is not an error for the caller; the user is asked for the codes
    // instead.
    const TPrepareOutcome outcome =
        signedOn ? TPrepareOutcome::Complete : TPrepareOutcome::WindowNeeded;
    const TextList* errors = ProxyErrorList();
    // An answer with a status of 0 or more clears the failures gathered before it, so a proxy that
    // was down goes unmentioned once a later one has answered.
    if (errors && !errors->Empty()) {
        std::string text = "Unable to Login via ESSO  ";
        for (const std::string& error : *errors)
            text += error + "    ";
        ui::ShowMessage(text);
    } else if (signedOn) {
        // The sign-on window will not be shown in this case, so the intro text it would have
        // displayed appears in a message window.
        TfrmSignonMsg messages(ui::BoxOwner());
        messages.mmoMsg->Lines() = SignOnCalls(broker).Intro();
        messages.exec();
    }
    return outcome;
}

} // namespace orvek
