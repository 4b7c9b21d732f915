#include "platform/qt/HelpViewer.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace orvek::ui {

namespace {
QPointer<HelpViewer> g_viewer;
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
    QWidget* owner = QApplication::activeModalWidget();
    if (!owner)
        owner = QApplication::activeWindow();
    if (g_viewer && owner == g_viewer.data())
        owner = g_viewer->parentWidget();
    if (g_viewer && g_viewer->parentWidget() != owner)
        delete g_viewer.data();
    if (!g_viewer)
        g_viewer = new HelpViewer(owner);
    g_viewer->ShowTopic(file, context);
}

HelpViewer* CurrentHelpWindow() {
    return g_viewer.data();
}

} // namespace orvek::ui
