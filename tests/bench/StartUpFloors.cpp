/*
 * Builds windows by hand from stock Qt widgets with fixed texts and wires no signals, so their
 * cost is that of Qt itself. Each builder runs the event loop before it returns, so a QApplication
 * must exist before the call. The caller owns the returned window, and through Qt's parent links
 * everything in it. Both Connect To entry points share one dialog builder; the second first does
 * its file work through small POSIX helpers and gives up with null when the folder holds no
 * matching name.
 */
#include "tests/bench/StartUpFloors.h"

#include "app/SampleInvoice.h"
#include "platform/qt/QtUi.h"
#include "tests/bench/ChunkedRead.h"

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

#include <cstdint>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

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
    // setModel does not take ownership, so the list is also made the model's parent and deletes
    // it.
    lines->setModel(new QStringListModel(lines));
    // Empty, as the window makes it: its lines are put in when it first shows.
    auto* errors = new QListWidget(client);
    auto* sample = new QListWidget(client);
    for (const std::string& line : app::SampleInvoiceLines().Lines())
        sample->addItem(ToQString(line));
    // Showing a window also shows its children unless they were hidden explicitly, so this must
    // come before show().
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

namespace {

// Returns the number of bytes read. The contents are dropped, as each read overwrites the same
// buffer.
std::size_t ReadWhole(const std::string& path) {
    // Static, so only the first call pays for the allocation; calls must not overlap on two
    // threads.
    static std::vector<char> bytes(std::size_t{1} << 16);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened counts as 0 bytes, just like an empty one, so absent settings
    // do not stop the caller.
    if (fd < 0)
        return 0;
    std::size_t total = 0;
    // Ends at 0 (end of file) or -1 (error). A file of 150,000 bytes may come as 65,536 + 65,536 +
    // 18,928.
    for (ssize_t n; (n = ::read(fd, bytes.data(), bytes.size())) > 0;)
        total += static_cast<std::size_t>(n);
    ::close(fd);
    return total;
}

// The least "*$*.DAT" name of the folder, as the start takes the first in name order.
std::string FirstInvoiceName(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return {};
    // A copy, since the entry's storage may be reused by the next readdir.
    std::string found;
    // readdir promises no order, so one pass keeps the least name so far instead of sorting.
    while (const dirent* entry = ::readdir(dir)) {
        const std::size_t n = std::strlen(entry->d_name);
        // The length test comes first so that n - 4 cannot wrap below zero. "A$1.dat" has n = 7,
        // and its tail from index 3 matches whatever its case; ".DAT" alone, with n = 4, is
        // refused.
        if (n > 4 && std::strchr(entry->d_name, '$') &&
            ::strcasecmp(entry->d_name + n - 4, ".DAT") == 0 &&
            (found.empty() || ::strcasecmp(entry->d_name, found.c_str()) < 0))
            found = entry->d_name;
    }
    ::closedir(dir);
    return found;
}

// A value shown in a sunken panel sized for its widest value, as Connect To shows its address
// and port.
QLabel* ValuePanel(const char* text, const char* widest, QWidget* parent) {
    auto* panel = new QLabel(QString::fromLatin1(text), parent);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setMinimumWidth(panel->fontMetrics().horizontalAdvance(QString::fromLatin1(widest)) +
                           12);
    return panel;
}

// Not named as timed: callgrind's toggle on "*Timed*" would stop counting inside a timed caller.
std::unique_ptr<QDialog> BareConnectToDialog() {
    auto dialog = std::make_unique<QDialog>();
    dialog->setWindowTitle(QStringLiteral("Connect To"));
    auto* servers = new QComboBox(dialog.get());
    servers->addItem(QStringLiteral("127.0.0.1,9200"));
    auto* buttons = new QVBoxLayout;
    for (const char* caption : {"&OK", "&Cancel", "&Help", "New"})
        buttons->addWidget(new QPushButton(QString::fromLatin1(caption), dialog.get()));
    // The stretch takes the spare height, which keeps the buttons together at the top.
    buttons->addStretch(1);
    auto* status = new QStatusBar(dialog.get());
    // The dialog's size is fixed below, so a grip would have nothing to resize.
    status->setSizeGripEnabled(false);
    status->addWidget(new QLabel(QStringLiteral("Address:"), status));
    // Stretch 1 gives the address panel the bar's spare width; the port panel gets none.
    status->addWidget(ValuePanel("127.0.0.1", "255.255.255.255", status), 1);
    status->addWidget(new QLabel(QStringLiteral("Port:"), status));
    status->addWidget(ValuePanel("9200", "99999", status));
    auto* body = new QHBoxLayout;
    body->addWidget(servers, 1);
    body->addLayout(buttons);
    auto* layout = new QVBoxLayout(dialog.get());
    layout->addLayout(body);
    layout->addWidget(status);
    // Holds the dialog at its layout's size hint, so the panels' minimum widths help decide its
    // size.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    dialog->show();
    QCoreApplication::processEvents();
    return dialog;
}

} // namespace

// Only a wrapper: both timed entry points run the same dialog code and differ by the file work
// alone.
std::unique_ptr<QDialog> TimedBareConnectTo() {
    return BareConnectToDialog();
}

std::unique_ptr<QDialog> TimedSameJobConnectTo(const std::string& folder, const std::string& hklm,
                                               const std::string& hkcu) {
    // Volatile, so the compiler must keep the stores of results that nothing else uses.
    volatile std::size_t work = ReadWhole(hklm) + ReadWhole(hkcu);
    const std::string name = FirstInvoiceName(folder);
    // Null tells the caller that no dialog was made; both settings files have been read by then.
    if (name.empty())
        return nullptr;
    std::uint32_t crc = 0;
    work = work + LinesAndCrcInChunks(folder + "/" + name, crc) + crc;
    return BareConnectToDialog();
}

} // namespace orvek::bench
