// The upload history opened: the file made, checked and brought up to the current schema, set
// aside when it is damaged, and opened on a worker thread when asked.

#include "app/UploadHistory.h"

#include "app/InvoiceArchive.h"
#include "app/UploadHistoryFile.h"
#include "platform/qt/QtUi.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <system_error>
#include <utility>

namespace orvek::app {

namespace {

using historyfile::Native;
using historyfile::NotTheFilesFault;
using historyfile::Std;

constexpr char kDriver[] = "QSQLITE";

// Each step brings the file from the version before it to its own number.
const std::vector<std::vector<const char*>>& SchemaSteps() {
    static const std::vector<std::vector<const char*>> steps = {
        // 1: the attempts.
        {"CREATE TABLE uploads ("
         " id INTEGER PRIMARY KEY AUTOINCREMENT,"
         " started TEXT NOT NULL, ended TEXT NOT NULL DEFAULT '',"
         " invoice TEXT NOT NULL, purchase_order TEXT NOT NULL, integrity_value TEXT NOT NULL,"
         " lines INTEGER NOT NULL, bytes INTEGER NOT NULL, crc32 TEXT NOT NULL,"
         " host TEXT NOT NULL DEFAULT '', port INTEGER NOT NULL DEFAULT 0,"
         " user_number TEXT NOT NULL DEFAULT '', user_name TEXT NOT NULL DEFAULT '',"
         " outcome TEXT NOT NULL, step TEXT NOT NULL DEFAULT '', detail TEXT NOT NULL DEFAULT '',"
         " archive_path TEXT NOT NULL DEFAULT '')"},
        // 2: the look-up of an invoice sent before, asked before every upload.
        {"CREATE INDEX uploads_by_invoice ON uploads (purchase_order, crc32)"},
    };
    return steps;
}

// SQLite's primary result code of an error.
int Code(const QSqlError& error) {
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? code & 0xFF : -1;
}

QString Text(const QSqlError& error) {
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

std::string UploadHistory::DefaultPath() {
    return DataFolder() + "/history.sqlite";
}

namespace {

QString NewConnectionName() {
    static std::atomic<int> serial{0};
    return QStringLiteral("kestrane-upload-history-%1").arg(++serial);
}

// The history whose background open runs on this thread. The worker cannot ask its own
// std::thread object: the constructor is still storing it when the worker starts.
thread_local const UploadHistory* t_opening = nullptr;

} // namespace

UploadHistory::UploadHistory(std::string path, Notify notify, Mode mode)
    : path_(std::move(path)), notify_(std::move(notify)), mode_(mode),
      connection_(NewConnectionName()) {
    Open();
}

UploadHistory::UploadHistory(std::string path, Notify notify, AfterOpen afterOpen, Start start)
    : path_(std::move(path)), notify_(std::move(notify)), mode_(Mode::ReadWrite),
      connection_(NewConnectionName()), deliverer_(std::make_unique<QObject>()) {
    QThread* const owner = QThread::currentThread();
    pendingOpen_ = [this, owner, afterOpen = std::move(afterOpen)] {
        t_opening = this;
        Open();
        if (afterOpen)
            afterOpen(*this);
        // The connection is used from here on by the thread that made the history.
        if (QSqlDatabase::contains(connection_))
            if (QSqlDriver* driver = QSqlDatabase::database(connection_, false).driver())
                driver->moveToThread(owner);
        if (!held_.empty())
            QMetaObject::invokeMethod(
                deliverer_.get(), [this] { Ready(); }, Qt::QueuedConnection);
        t_opening = nullptr;
    };
    opened_ = false;
    if (start == Start::Now)
        OpenBeside();
}

void UploadHistory::OpenBeside() {
    if (!pendingOpen_)
        return;
    const std::function<void()> open = std::exchange(pendingOpen_, nullptr);
    try {
        worker_ = std::thread(open);
    } catch (const std::system_error&) {
        open(); // no thread to be had: opened here, said at the first use
    }
}

UploadHistory::~UploadHistory() {
    if (worker_.joinable())
        worker_.join(); // what it said is not delivered to a window that is going
    deliverer_.reset();
    Close();
}

void UploadHistory::Ready() const {
    if (t_opening == this)
        return; // the open itself, or what runs after it
    if (pendingOpen_)
        std::exchange(pendingOpen_, nullptr)(); // used before it was opened beside: opened here
    if (worker_.joinable())
        worker_.join();
    if (opened_)
        return;
    std::vector<std::string> lines;
    lines.swap(held_);
    for (const std::string& line : lines)
        if (notify_)
            notify_(line); // still said by the opening
    opened_ = true;
}

void UploadHistory::Say(const std::string& line) const {
    if (!opened_)
        held_.push_back(line);
    else if (notify_)
        notify_(line);
}

bool UploadHistory::Writable() const {
    Ready();
    return writable_;
}

QSqlDatabase UploadHistory::Database() const {
    Ready();
    return Connection();
}

QSqlDatabase UploadHistory::Connection() const {
    return open_ ? QSqlDatabase::database(connection_, false) : QSqlDatabase();
}

void UploadHistory::Close() {
    // Before the connection: it does not close over statements of its handle.
    insertRow_.reset();
    updateRow_.reset();
    updateStage_.reset();
    native_ = nullptr;
    writtenId_ = 0;
    if (QSqlDatabase::contains(connection_)) {
        QSqlDatabase::database(connection_, false).close();
        QSqlDatabase::removeDatabase(connection_);
    }
    open_ = false;
    writable_ = false;
}

std::optional<QString> UploadHistory::TryOpen(bool& busy) {
    busy = false;
    Close();
    const bool readOnly = mode_ == Mode::ReadOnly;
    QSqlDatabase db = QSqlDatabase::addDatabase(QString::fromLatin1(kDriver), connection_);
    db.setDatabaseName(Native(path_));
    db.setConnectOptions(readOnly
                             ? QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=1000")
                             : QStringLiteral("QSQLITE_BUSY_TIMEOUT=1000"));
    if (!db.open()) {
        busy = NotTheFilesFault(Code(db.lastError()));
        return Text(db.lastError());
    }
    open_ = true;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA quick_check")) || !q.next()) {
        busy = NotTheFilesFault(Code(q.lastError()));
        return Text(q.lastError());
    }
    if (q.value(0).toString() != QLatin1String("ok"))
        return QStringLiteral("damaged: ") + q.value(0).toString();
    q.finish();
    if (readOnly)
        return std::nullopt;
    // The log of a write-ahead journal survives a killed program, and a commit costs no flush
    // to the disk: every stage of an upload can be written as it happens.
    q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    q.finish();
    q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    if (auto error = Upgrade(busy))
        return error;
    return writable_ ? PrepareWrites(busy) : std::nullopt;
}

std::optional<QString> UploadHistory::Upgrade(bool& busy) {
    QSqlDatabase db = Connection();
    QSqlQuery q(db);
    const auto version = [&q]() -> std::optional<int> {
        if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
            return std::nullopt;
        const int v = q.value(0).toInt();
        q.finish();
        return v;
    };
    // A file that another program holds past the wait is not the file's fault.
    const auto error = [&q, &busy]() {
        busy = NotTheFilesFault(Code(q.lastError()));
        return Text(q.lastError());
    };
    const auto failed = [&q, &error]() {
        const QString text = error();
        q.exec(QStringLiteral("ROLLBACK"));
        return text;
    };
    const auto& steps = SchemaSteps();
    for (;;) {
        const auto from = version();
        if (!from)
            return error();
        if (*from > kHistorySchemaVersion) {
            Say("The upload history " + path_ + " was written by a newer version of the " +
                "program; it is left as it is and this run records no uploads.");
            return std::nullopt;
        }
        if (*from == kHistorySchemaVersion)
            break;
        // Another program may be starting on the same new file: one step at a time, each under
        // the write lock, from the version the file has under it.
        if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
            return error();
        const auto under = version();
        if (!under)
            return failed();
        if (*under != *from) {
            q.exec(QStringLiteral("ROLLBACK"));
            continue;
        }
        for (const char* statement : steps[static_cast<std::size_t>(*from)])
            if (!q.exec(QString::fromLatin1(statement)))
                return failed();
        if (!q.exec(QStringLiteral("PRAGMA user_version = %1").arg(*from + 1)) ||
            !q.exec(QStringLiteral("COMMIT")))
            return failed();
    }
    writable_ = true;
    return std::nullopt;
}

void UploadHistory::Open() {
    if (!QSqlDatabase::isDriverAvailable(QString::fromLatin1(kDriver))) {
        Say("The upload history cannot be kept: the SQLite driver of Qt (libqt6sql6-sqlite) is "
            "not installed. Uploads go on without it.");
        return;
    }
    if (mode_ == Mode::ReadOnly) {
        if (!Exists(path_))
            return;
        bool busy = false;
        if (const auto error = TryOpen(busy)) {
            Close();
            Say("The upload history " + path_ + " cannot be read: " + Std(*error));
        }
        return;
    }
    // A folder that cannot be made makes the file fail to open, which says why.
    int err = 0;
    if (const std::size_t slash = path_.rfind('/'); slash != std::string::npos && slash > 0)
        MakeFolders(path_.substr(0, slash), err);
    const bool existed = Exists(path_);
    bool busy = false;
    const auto error = TryOpen(busy);
    if (!error)
        return;
    Close();
    if (busy || !existed) {
        Say("The upload history " + path_ + " cannot be opened (" + Std(*error) +
            "). Uploads go on without it.");
        return;
    }
    SetAside(*error);
}

void UploadHistory::SetAside(const QString& why) {
    Close();
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    std::string aside = path_ + ".unreadable-" + Std(stamp);
    for (int n = 2; Exists(aside); ++n)
        aside = path_ + ".unreadable-" + Std(stamp) + "-" + std::to_string(n);
    std::string line = "The upload history " + path_ + " could not be read (" + Std(why) + ")";
    if (std::rename(path_.c_str(), aside.c_str()) != 0) {
        Say(line + " and could not be set aside (" + std::strerror(errno) +
            "). Uploads go on without it.");
        return;
    }
    // The journal belongs to the file it was written for.
    std::rename((path_ + "-wal").c_str(), (aside + "-wal").c_str());
    std::rename((path_ + "-journal").c_str(), (aside + "-journal").c_str());
    std::remove((path_ + "-shm").c_str());
    line += "; it has been set aside as " + aside;
    bool busy = false;
    if (const auto error = TryOpen(busy)) {
        Close();
        Say(line + ", and a new one could not be started (" + Std(*error) +
            "). Uploads go on without it.");
        return;
    }
    Say(line + " and a new one started.");
}

} // namespace orvek::app
