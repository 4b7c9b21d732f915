#include "platform/qt/HelpViewer.h"

#include "platform/Context.h"
#include "platform/qt/BoxOwner.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

namespace orvek::ui {

namespace {

// The help window's part of the context: the one window that shows help, while it exists.
struct HelpWindowPart {
    QPointer<HelpViewer> viewer;
};

QPointer<HelpViewer>& Viewer() {
    return CurrentContext().Part<HelpWindowPart>().viewer;
}

// A new help window goes beside the window that asked, so that both can be read: to its right,
// else to its left, else over its right half; on the owner's screen in every case.
void PlaceBeside(QWidget& viewer, const QWidget* owner) {
    if (!owner)
        return;
    const QScreen* screen = owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QRect frame = owner->frameGeometry();
    const QSize size = viewer.size().boundedTo(area.size());
    int left = frame.right() + 8;
    if (left + size.width() > area.right())
        left = frame.left() - 8 - size.width();
    if (left < area.left())
        left = std::max(area.left(), area.right() - size.width());
    const int top =
        std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() - size.height()));
    viewer.move(left, top);
}

} // namespace

QString HelpTopicAnchor(int context) {
    return QStringLiteral("topic-%1").arg(context);
}

HelpViewer::HelpViewer(QWidget* parent)
    : QWidget(parent, Qt::Window), browser_(new QTextBrowser(this)),
      close_(new QPushButton(QStringLiteral("&Close"), this)) {
    setObjectName(QStringLiteral("HelpViewer"));
    setAttribute(Qt::WA_DeleteOnClose);
    browser_->setObjectName(QStringLiteral("helpBrowser"));
    // Links inside the file move between topics; nothing outside it is opened.
    browser_->setOpenLinks(true);
    browser_->setOpenExternalLinks(false);
    close_->setObjectName(QStringLiteral("btnClose"));
    connect(close_, &QPushButton::clicked, this, &QWidget::close);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    connect(browser_, &QTextBrowser::sourceChanged, this, [this] {
        const QString title = browser_->documentTitle();
        setWindowTitle(title.isEmpty() ? QStringLiteral("Help") : title);
    });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(browser_);
    layout->addLayout(buttons);
    resize(560, 480);
}

void HelpViewer::ShowTopic(const std::string& file, int context) {
    const QUrl page = QUrl::fromLocalFile(QString::fromStdString(file));
    // The file is HTML whatever its name ends in; read afresh, so that an edited file shows.
    browser_->setSource(page, QTextDocument::HtmlResource);
    browser_->reload();
    const QString anchor = HelpTopicAnchor(context);
    browser_->verticalScrollBar()->setValue(0);
    browser_->scrollToAnchor(anchor);
    show();
    raise();
    activateWindow();
    // Scrolling needs the final layout, which a window not yet shown does not have.
    browser_->scrollToAnchor(anchor);
}

void ShowHelpWindow(const std::string& file, int context) {
    // Above a modal dialog only its own windows take input; the viewer then belongs to it.
    QWidget* owner = BoxOwner();
    QPointer<HelpViewer>& viewer = Viewer();
    if (viewer && owner == viewer.data())
        owner = viewer->parentWidget();
    if (viewer && viewer->parentWidget() != owner)
        delete viewer.data();
    if (!viewer) {
        viewer = new HelpViewer(owner);
        PlaceBeside(*viewer, owner);
    }
    viewer->ShowTopic(file, context);
}

HelpViewer* CurrentHelpWindow() {
    return Viewer().data();
}

} // namespace orvek::ui
