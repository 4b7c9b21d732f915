#include "broker/signon/ProxyWindows.h"

#include "platform/Context.h"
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

    auto* heading = new QLabel(QStringLiteral("Attempting Connection with ESSO"), this);
    heading->setObjectName(QStringLiteral("Label1"));
    heading->setFixedHeight(16);
    heading->setAlignment(Qt::AlignHCenter);
    lblServer = new QLabel(this);
    lblServer->setObjectName(QStringLiteral("lblServer"));
    lblServer->setAlignment(Qt::AlignHCenter);
    auto* seconds = new QLabel(QStringLiteral("Seconds:"), this);
    seconds->setObjectName(QStringLiteral("Label2"));
    lblSecondsValue = new QLabel(QStringLiteral("0"), this);
    lblSecondsValue->setObjectName(QStringLiteral("lblSecondsValue"));
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));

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

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(ProgramClock().LastingMs(std::chrono::seconds(10)));
    Timer1->setSingleShot(true);
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(ProgramClock().LastingMs(std::chrono::seconds(1)));
    connect(Timer1, &QTimer::timeout, this, [this] { ui::Guarded([this] { HandleTimeLimit(); }); });
    connect(Timer2, &QTimer::timeout, this, [this] { ui::Guarded([this] { Timer2Tick(); }); });
    connect(btnCancel, &QPushButton::clicked, this,
            [this] { ui::Guarded([this] { HandleTimeLimit(); }); });
    MakeTextsPlain(*this);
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
    if (Counter >= 10)
        HandleTimeLimit();
}

void TfrmTimer::HandleTimeLimit() {
    Timer1->stop();
    if (handled_)
        return;
    handled_ = true;
    Timer2->stop();
    if (OnTimeLimit)
        OnTimeLimit();
    done(QDialog::Accepted);
}

TfrmConfirmMapping::TfrmConfirmMapping(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("frmConfirmMapping"));
    setWindowTitle(QStringLiteral("Confirm Mapping"));
    resize(528, 329);

    auto* text = new QLabel(QStringLiteral("No Enterprise Single Sign On (ESSO) mapping exists for "
                                           "this NT account.  Will create one when you log in."),
                            this);
    text->setObjectName(QStringLiteral("Label1"));
    text->setWordWrap(true);
    lblNTName = new QLabel(this);
    lblNTName->setObjectName(QStringLiteral("lblNTName"));
    lblNTName->setAlignment(Qt::AlignHCenter);
    QFont big = lblNTName->font();
    big.setPixelSize(27);
    lblNTName->setFont(big);
    QPalette palette = lblNTName->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Active, QPalette::Highlight));
    lblNTName->setPalette(palette);

    btnYes = new QPushButton(QStringLiteral("&YES"), this);
    btnYes->setObjectName(QStringLiteral("btnYes"));
    btnNo = new QPushButton(QStringLiteral("&NO"), this);
    btnNo->setObjectName(QStringLiteral("btnNo"));
    btnYes->setAutoDefault(false);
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
