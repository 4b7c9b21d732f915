#include "tests/bench/StartUpFloors.h"

#include "app/SampleInvoice.h"
#include "platform/qt/QtUi.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStringListModel>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace orvek::bench {

std::unique_ptr<QMainWindow> TimedBareMainWindow() {
    auto window = std::make_unique<QMainWindow>();
    QMenuBar* bar = window->menuBar();
    QMenu* file = bar->addMenu(QStringLiteral("FILE"));
    for (const char* caption : {"Find Invoice", "&Upload", "Upload &History", "E&XIT"})
        file->addAction(QString::fromLatin1(caption));
    QMenu* help = bar->addMenu(QStringLiteral("HELP"));
    for (const char* caption : {"ABOUT", "TEST1", "TEST2", "TEST3", "Error Messages"})
        help->addAction(QString::fromLatin1(caption));
    auto* client = new QWidget(window.get());
    window->setCentralWidget(client);
    auto* memo = new QPlainTextEdit(client);
    memo->setPlainText(QStringLiteral("Unable to find an invoice file.\n \nSelect the find invoice "
                                      "option under the file menu to search\nother drives for "
                                      "the missing file."));
    auto* lines = new QListView(client);
    lines->setModel(new QStringListModel(lines));
    // Empty, as the window makes it: its lines are put in when it first shows.
    auto* errors = new QListWidget(client);
    auto* sample = new QListWidget(client);
    for (const std::string& line : app::SampleInvoiceLines().Lines())
        sample->addItem(ToQString(line));
    for (QWidget* hidden : std::initializer_list<QWidget*>{
             lines, new QProgressBar(client), new QLabel(QStringLiteral("Label1"), client),
             new QLabel(QStringLiteral("Label2"), client),
             new QPushButton(QStringLiteral("Cancel"), client), errors, new QComboBox(client),
             new QTreeWidget(client), new QListView(client), sample})
        hidden->hide();
    window->resize(413, 260);
    window->show();
    QCoreApplication::processEvents(); // laid out, exposed and painted
    return window;
}

std::unique_ptr<QDialog> TimedBareConnectTo() {
    auto dialog = std::make_unique<QDialog>();
    dialog->setWindowTitle(QStringLiteral("Connect To"));
    auto* servers = new QComboBox(dialog.get());
    servers->addItem(QStringLiteral("127.0.0.1,9200"));
    auto* buttons = new QVBoxLayout;
    for (const char* caption : {"&OK", "&Cancel", "&Help", "New"})
        buttons->addWidget(new QPushButton(QString::fromLatin1(caption), dialog.get()));
    buttons->addStretch(1);
    auto* status = new QStatusBar(dialog.get());
    status->setSizeGripEnabled(false);
    status->addWidget(new QLabel(QStringLiteral("Address:"), status));
    status->addWidget(new QLabel(QStringLiteral("127.0.0.1"), status), 1);
    status->addWidget(new QLabel(QStringLiteral("Port:"), status));
    status->addWidget(new QLabel(QStringLiteral("9200"), status));
    auto* body = new QHBoxLayout;
    body->addWidget(servers, 1);
    body->addLayout(buttons);
    auto* layout = new QVBoxLayout(dialog.get());
    layout->addLayout(body);
    layout->addWidget(status);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    dialog->show();
    QCoreApplication::processEvents();
    return dialog;
}

} // namespace orvek::bench
