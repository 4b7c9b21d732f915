#include "app/UploadHistory.h"

#include "app/InvoiceArchive.h"
#include "platform/qt/QtUi.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <QVariant>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <system_error>
#include <utility>

namespace orvek::app {

namespace {

constexpr char kDriver[] = "QSQLITE";
constexpr char kColumns[] = "id, started, ended, invoice, purchase_order, integrity_value, lines, "
                            "bytes, crc32, host, port, user_number, user_name, outcome, step, "
                            "detail, archive_path";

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

// Errors that say nothing about the file itself: it is in use, or the disk is full or
// read-only. Such a file is left alone.
bool NotTheFilesFault(int code) {
    switch (code) {
    case 5:  // SQLITE_BUSY
    case 6:  // SQLITE_LOCKED
    case 7:  // SQLITE_NOMEM
    case 8:  // SQLITE_READONLY
    case 9:  // SQLITE_INTERRUPT
    case 13: // SQLITE_FULL
        return true;
    default:
        return false;
    }
}

bool Damaged(int code) {
    return code == 11 /* SQLITE_CORRUPT */ || code == 26 /* SQLITE_NOTADB */;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string Std(const QString& text) {
    return FromQString(text);
}

QString Native(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

UploadAttempt FromQuery(const QSqlQuery& q) {
    UploadAttempt a;
    int i = 0;
    a.id = q.value(i++).toLongLong();
    a.started = Std(q.value(i++).toString());
    a.ended = Std(q.value(i++).toString());
    a.invoice = Std(q.value(i++).toString());
    a.purchaseOrder = Std(q.value(i++).toString());
    a.integrityValue = Std(q.value(i++).toString());
    a.lines = q.value(i++).toLongLong();
    a.bytes = q.value(i++).toLongLong();
    a.crc32 = Std(q.value(i++).toString());
    a.host = Std(q.value(i++).toString());
    a.port = q.value(i++).toInt();
    a.userNumber = Std(q.value(i++).toString());
    a.userName = Std(q.value(i++).toString());
    a.outcome = Std(q.value(i++).toString());
    a.step = Std(q.value(i++).toString());
    a.detail = Std(q.value(i++).toString());
    a.archivePath = QFile::encodeName(q.value(i++).toString()).toStdString();
    return a;
}

// The row's values as numbered parameters, the same numbers in every statement that writes it:
// one binding serves them all.
const char kInsertRow[] =
    "INSERT INTO uploads (started, ended, invoice, purchase_order, integrity_value, lines, bytes, "
    "crc32, host, port, user_number, user_name, outcome, step, detail, archive_path) VALUES (?1, "
    "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)";
const char kUpdateRow[] =
    "UPDATE uploads SET started = ?1, ended = ?2, invoice = ?3, purchase_order = ?4, "
    "integrity_value = ?5, lines = ?6, bytes = ?7, crc32 = ?8, host = ?9, port = ?10, "
    "user_number = ?11, user_name = ?12, outcome = ?13, step = ?14, detail = ?15, "
    "archive_path = ?16 WHERE id = ?17";
// Without the look-up index's columns (?4 and ?8), which a stage does not change: SQLite rewrites
// an index entry whenever its columns are set, to the same values or not.
const char kUpdateStage[] =
    "UPDATE uploads SET started = ?1, ended = ?2, invoice = ?3, integrity_value = ?5, "
    "lines = ?6, bytes = ?7, host = ?9, port = ?10, user_number = ?11, user_name = ?12, "
    "outcome = ?13, step = ?14, detail = ?15, archive_path = ?16 WHERE id = ?17";

bool Ascii(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Binds a text as UTF-8, the bytes the file has always held: ASCII as it is, other texts (in the
// code page, or a path of this machine) through the conversion that shows them.
enum class Kind { CodePage, Path };
void BindText(sqlite3_stmt* s, int number, const std::string& text, Kind kind = Kind::CodePage) {
    if (Ascii(text)) {
        sqlite3_bind_text(s, number, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
        return;
    }
    const QByteArray utf8 = (kind == Kind::Path ? Native(text) : ToQString(text)).toUtf8();
    sqlite3_bind_text(s, number, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

void BindRow(sqlite3_stmt* s, const UploadAttempt& a) {
    int n = 1;
    for (const std::string* text :
         {&a.started, &a.ended, &a.invoice, &a.purchaseOrder, &a.integrityValue})
        BindText(s, n++, *text);
    sqlite3_bind_int64(s, n++, a.lines);
    sqlite3_bind_int64(s, n++, a.bytes);
    BindText(s, n++, a.crc32);
    BindText(s, n++, a.host);
    sqlite3_bind_int(s, n++, a.port);
    for (const std::string* text : {&a.userNumber, &a.userName, &a.outcome, &a.step, &a.detail})
        BindText(s, n++, *text);
    BindText(s, n++, a.archivePath, Kind::Path);
    if (a.id != 0)
        sqlite3_bind_int64(s, n, a.id);
}

std::string Escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += c;
        }
    }
    return out;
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

void UploadHistory::Finalize::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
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

std::optional<QString> UploadHistory::PrepareWrites(bool& busy) {
    // The handle is only used through the very library the driver uses. Anything else is no
    // fault of the file, which is left as it is.
    QSqlQuery q(Connection());
    const QVariant handle = Connection().driver()->handle();
    if (!handle.isValid() || std::strcmp(handle.typeName(), "sqlite3*") != 0 ||
        !q.exec(QStringLiteral("SELECT sqlite_source_id()")) || !q.next() ||
        q.value(0).toString() != QLatin1String(sqlite3_sourceid())) {
        busy = true;
        return QStringLiteral("Qt's SQLite driver does not use the SQLite library of the program");
    }
    q.finish();
    native_ = *static_cast<sqlite3* const*>(handle.constData());
    const std::pair<Statement*, const char*> statements[] = {
        {&insertRow_, kInsertRow}, {&updateRow_, kUpdateRow}, {&updateStage_, kUpdateStage}};
    for (const auto& [kept, sql] : statements) {
        sqlite3_stmt* statement = nullptr;
        const int code =
            sqlite3_prepare_v3(native_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
        if (code != SQLITE_OK) {
            busy = NotTheFilesFault(code & 0xFF);
            return QString::fromUtf8(sqlite3_errmsg(native_));
        }
        kept->reset(statement);
    }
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

bool UploadHistory::Write(UploadAttempt& a, QString& error, bool& damaged) {
    // One statement, committed on its own: no transaction around it to begin and end.
    const bool stage = a.id != 0 && a.id == writtenId_ && a.purchaseOrder == writtenOrder_ &&
                       a.crc32 == writtenCrc_;
    sqlite3_stmt* const s = a.id == 0 ? insertRow_.get()
                            : stage   ? updateStage_.get()
                                      : updateRow_.get();
    BindRow(s, a);
    const int code = sqlite3_step(s);
    damaged = false;
    if (code != SQLITE_DONE) {
        error = QString::fromUtf8(sqlite3_errmsg(native_));
        damaged = Damaged(code & 0xFF);
    }
    sqlite3_reset(s);
    sqlite3_clear_bindings(s); // they point into the attempt
    if (code != SQLITE_DONE) {
        if (sqlite3_get_autocommit(native_) == 0)
            sqlite3_exec(native_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    if (a.id == 0)
        a.id = sqlite3_last_insert_rowid(native_);
    writtenId_ = a.id;
    if (!stage) {
        writtenOrder_ = a.purchaseOrder;
        writtenCrc_ = a.crc32;
    }
    return true;
}

bool UploadHistory::Save(UploadAttempt& attempt) {
    Ready();
    if (!writable_)
        return false;
    QString error;
    bool damaged = false;
    if (Write(attempt, error, damaged))
        return true;
    if (damaged) {
        // Damaged while open: a new file holds this attempt from the stage it has reached.
        SetAside(error);
        attempt.id = 0;
        if (writable_ && Write(attempt, error, damaged))
            return true;
        return false;
    }
    if (!saidWriteError_) {
        saidWriteError_ = true;
        Say("The upload history " + path_ + " could not be written (" + Std(error) +
            "). The upload goes on without it.");
    }
    return false;
}

std::optional<UploadAttempt> UploadHistory::FindSent(const std::string& purchaseOrder,
                                                     const std::string& crc32) const {
    Ready();
    if (!open_)
        return std::nullopt;
    QSqlQuery q(Connection());
    q.prepare(QStringLiteral("SELECT %1 FROM uploads WHERE purchase_order = ? AND crc32 = ? AND "
                             "outcome IN (?, ?) ORDER BY id DESC LIMIT 1")
                  .arg(QLatin1String(kColumns)));
    q.addBindValue(ToQString(purchaseOrder));
    q.addBindValue(ToQString(crc32));
    q.addBindValue(QString::fromLatin1(outcome::kTransferred));
    q.addBindValue(QString::fromLatin1(outcome::kProcessed));
    if (!q.exec() || !q.next())
        return std::nullopt;
    return FromQuery(q);
}

std::optional<UploadAttempt> UploadHistory::Find(std::int64_t id) const {
    Ready();
    if (!open_)
        return std::nullopt;
    QSqlQuery q(Connection());
    q.prepare(QStringLiteral("SELECT %1 FROM uploads WHERE id = ?").arg(QLatin1String(kColumns)));
    q.addBindValue(static_cast<qlonglong>(id));
    if (!q.exec() || !q.next())
        return std::nullopt;
    return FromQuery(q);
}

QSqlQuery UploadHistory::NewestFirst() const {
    Ready();
    QSqlQuery q(Connection());
    q.setForwardOnly(true);
    if (open_)
        q.exec(
            QStringLiteral("SELECT %1 FROM uploads ORDER BY id DESC").arg(QLatin1String(kColumns)));
    return q;
}

std::vector<UploadAttempt> UploadHistory::Rows() const {
    std::vector<UploadAttempt> rows;
    QSqlQuery q = NewestFirst();
    while (q.isActive() && q.next())
        rows.push_back(FromQuery(q));
    return rows;
}

std::map<std::string, std::string> UploadHistory::ArchivedOutcomes() const {
    Ready();
    std::map<std::string, std::string> outcomes;
    if (!open_)
        return outcomes;
    QSqlQuery q(Connection());
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral(
            "SELECT archive_path, outcome FROM uploads WHERE archive_path <> '' ORDER BY id")))
        return outcomes;
    while (q.next())
        outcomes[QFile::encodeName(q.value(0).toString()).toStdString()] =
            Std(q.value(1).toString());
    return outcomes;
}

std::vector<QStringList> UploadHistory::RowTexts() const {
    std::vector<QStringList> rows;
    QSqlQuery q = NewestFirst();
    const int columns = q.record().count();
    while (q.isActive() && q.next()) {
        QStringList row;
        for (int i = 0; i < columns; ++i)
            row << q.value(i).toString();
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::string> HistoryColumnNames() {
    return {"id",        "started", "ended", "invoice", "purchase_order", "integrity_value",
            "lines",     "bytes",   "crc32", "host",    "port",           "user_number",
            "user_name", "outcome", "step",  "detail",  "archive_path"};
}

int PrintUploadHistory(const std::string& path, std::ostream& out, std::ostream& err) {
    bool failed = false;
    const UploadHistory history(
        path,
        [&](const std::string& line) {
            failed = true;
            err << "kestrane-upload: " << line << "\n";
        },
        UploadHistory::Mode::ReadOnly);
    if (failed)
        return 1;
    const std::vector<std::string> names = HistoryColumnNames();
    for (std::size_t i = 0; i < names.size(); ++i)
        out << (i ? "\t" : "") << names[i];
    out << "\n";
    for (const QStringList& row : history.RowTexts()) {
        for (qsizetype i = 0; i < row.size(); ++i)
            out << (i ? "\t" : "") << Escaped(row[i].toStdString());
        out << "\n";
    }
    out.flush();
    return 0;
}

} // namespace orvek::app
