/*
 * Both dialogs are laid out in code, and each reports its end through the result of exec. The wait
 * window counts seconds on one timer and holds the overall limit on another. The limit, the tenth
 * tick, Cancel and an outside caller all end in the same handler, which acts once: it stops the
 * timers, runs the callback and only then closes. The mapping question has no logic of its own;
 * Yes accepts, No rejects, and the caller acts on the answer.
 */
#include "broker/signon/ProxyWindows.h"

#include "platform/Context.h"
#include "platform/qt/Place.h"
#include "platform/qt/QtUi.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace orvek {

TfrmTimer::TfrmTimer(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("frmTimer"));
    setWindowTitle(QStringLiteral("Timer Form"));
    setFixedSize(271, 134);

    auto* heading =
        Place<QLabel>(this, "Label1", QStringLiteral("Attempting Connection with ESSO"));
    heading->setFixedHeight(16);
    heading->setAlignment(Qt::AlignHCenter);
    lblServer = Place<QLabel>(this, "lblServer");
    lblServer->setAlignment(Qt::AlignHCenter);
    auto* seconds = Place<QLabel>(this, "Label2", QStringLiteral("Seconds:"));
    lblSecondsValue = Place<QLabel>(this, "lblSecondsValue", QStringLiteral("0"));
    btnCancel = Place<QPushButton>(this, "btnCancel", QStringLiteral("Cancel"));

    auto* count = new QHBoxLayout;
    count->addStretch();
    count->addWidget(seconds);
    count->addWidget(lblSecondsValue);
    count->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnCancel);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(lblServer);
    layout->addLayout(count);
    layout->addLayout(buttons);

    // Two timers share the wait: this one fires once at the limit, Timer2 repeats for the visible
    // count. Both intervals come from the program clock, so they keep the same proportion to each
    // other.
    Timer1 = Place<QTimer>(this, "Timer1");
    Timer1->setInterval(ProgramClock().LastingMs(std::chrono::seconds(10)));
    Timer1->setSingleShot(true);
    Timer2 = Place<QTimer>(this, "Timer2");
    Timer2->setInterval(ProgramClock().LastingMs(std::chrono::seconds(1)));
    connect(Timer1, &QTimer::timeout, this, [this] { ui::Guarded([this] { HandleTimeLimit(); }); });
    connect(Timer2, &QTimer::timeout, this, [this] { ui::Guarded([this] { Timer2Tick(); }); });
    connect(btnCancel, &QPushButton::clicked, this,
            [this] { ui::Guarded([this] { HandleTimeLimit(); }); });
    MakeTextsPlain(*this);
    // The count starts at construction, not at showing, but a timeout is delivered only while an
    // event loop runs, such as the one in exec.
    Timer1->start();
    Timer2->start();
}

void TfrmTimer::SetServer(const std::string& name) {
    ServerName = name;
    lblServer->setText(ToQString("AP Server " + name));
}

void TfrmTimer::Timer2Tick() {
    ++Counter;
    lblSecondsValue->setText(QString::number(Counter));
    // The tenth tick ends the wait too, since it and Timer1 fall due at about the same moment and
    // may arrive in either order.
    if (Counter >= 10)
        HandleTimeLimit();
}

void TfrmTimer::HandleTimeLimit() {
    Timer1->stop();
    if (handled_)
        return;
    // Set before the callback runs, so that a late tick, a second Cancel or a queued call from
    // outside finds the work done and returns.
    handled_ = true;
    Timer2->stop();
    // Runs before done, so the worker is already abandoned when exec returns to its caller.
    if (OnTimeLimit)
        OnTimeLimit();
    done(QDialog::Accepted);
}

TfrmConfirmMapping::TfrmConfirmMapping(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("frmConfirmMapping"));
    setWindowTitle(QStringLiteral("Confirm Mapping"));
    resize(528, 329);

    auto* text =
        Place<QLabel>(this, "Label1",
                      QStringLiteral("No Enterprise Single Sign On (ESSO) mapping exists for "
                                     "this NT account.  Will create one when you log in."));
    text->setWordWrap(true);
    lblNTName = Place<QLabel>(this, "lblNTName");
    lblNTName->setAlignment(Qt::AlignHCenter);
    QFont big = lblNTName->font();
    big.setPixelSize(27);
    lblNTName->setFont(big);
    QPalette palette = lblNTName->palette();
    // Set without a colour group, so the name keeps the active highlight colour even while the
    // window is inactive.
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Active, QPalette::Highlight));
    lblNTName->setPalette(palette);

    btnYes = Place<QPushButton>(this, "btnYes", QStringLiteral("&YES"));
    btnNo = Place<QPushButton>(this, "btnNo", QStringLiteral("&NO"));
    btnYes->setAutoDefault(false);
    // No is the default button and also takes the focus below, so pressing Enter at once declines
    // the mapping.
    btnNo->setDefault(true);
    connect(btnYes, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnNo, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnYes);
    buttons->addWidget(btnNo);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addStretch();
    layout->addWidget(lblNTName);
    layout->addStretch();
    layout->addLayout(buttons);
    MakeTextsPlain(*this);
    btnNo->setFocus();
}

} // namespace orvek
