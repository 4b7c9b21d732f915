// The upload history's rows: written through the prepared statements on the connection's own
// SQLite handle, read through Qt SQL.

#include "app/UploadHistory.h"

#include "app/UploadHistoryFile.h"
#include "platform/qt/QtUi.h"

#include <QFile>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace orvek::app {

namespace {

using historyfile::Native;
using historyfile::NotTheFilesFault;
using historyfile::Std;

// The order is a contract: FromQuery reads these columns by position, and RowTexts passes them on
// under the names of HistoryColumnNames. A column added or moved here has to be added or moved in
// both of those as well.
constexpr char kColumns[] = "id, started, ended, invoice, purchase_order, integrity_value, lines, "
                            "bytes, crc32, host, port, user_number, user_name, outcome, step, "
                            "detail, archive_path";

// Expects a primary result code, so callers mask an extended one first: 267 & 0xFF is 11, which
// counts as damage.
bool Damaged(int code) {
    return code == 11 /* SQLITE_CORRUPT */ || code == 26 /* SQLITE_NOTADB */;
}

// Needs a query positioned on a row selected with kColumns, because each value is taken by its
// running position. The archive path goes back through the file name encoding instead of the code
// page, so that it can be handed to the file system again.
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
// Used when the row is not the one last written, or when its purchase order or CRC-32 has changed
// since, so that the look-up columns have to be set too.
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

// The cast matters where char is signed: a byte such as 0xE9 would be negative there and would
// pass as smaller than 0x80.
bool Ascii(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Binds a text as UTF-8, the bytes the file has always held: ASCII as it is, other texts (in the
// code page, or a path of this machine) through the conversion that shows them.
enum class Kind { CodePage, Path };
// An ASCII text is bound without a copy, so the string must stay alive and unchanged until the
// bindings are cleared; Write does that after the step. The converted bytes are a local that dies
// on return, so SQLite is told to copy them.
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
    // The insert has no parameter 17, and an attempt that needs the insert still has id 0.
    if (a.id != 0)
        sqlite3_bind_int64(s, n, a.id);
}

} // namespace

// SQLite does not fully close a connection that still has prepared statements, so the three held
// ones have to be released before the connection is closed.
void UploadHistory::Finalize::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
}

// Takes the raw handle out of Qt's driver and prepares the three write statements on it; returns
// the error text, or nothing on success. `busy` decides what a failure means for the file: true
// leaves it in place.
std::optional<QString> UploadHistory::PrepareWrites(bool& busy) {
    // The handle is only used through the very library the driver uses. Anything else is no
    // fault of the file, which is left as it is.
    QSqlQuery q(Connection());
    // The checks run in order, each relying on the one before. The SELECT is answered by the
    // driver's library and sqlite3_sourceid() by the one linked here, so differing texts reveal
    // two copies, and a handle must not pass from one to the other.
    const QVariant handle = Connection().driver()->handle();
    if (!handle.isValid() || std::strcmp(handle.typeName(), "sqlite3*") != 0 ||
        !q.exec(QStringLiteral("SELECT sqlite_source_id()")) || !q.next() ||
        q.value(0).toString() != QLatin1String(sqlite3_sourceid())) {
        busy = true;
        return QStringLiteral("Qt's SQLite driver does not use the SQLite library of the program");
    }
    q.finish();
    // The variant stores the pointer itself, so constData() is the address of a sqlite3* and is
    // dereferenced once.
    native_ = *static_cast<sqlite3* const*>(handle.constData());
    const std::pair<Statement*, const char*> statements[] = {
        {&insertRow_, kInsertRow}, {&updateRow_, kUpdateRow}, {&updateStage_, kUpdateStage}};
    for (const auto& [kept, sql] : statements) {
        sqlite3_stmt* statement = nullptr;
        const int code =
            sqlite3_prepare_v3(native_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
        if (code != SQLITE_OK) {
            // The low byte is the primary code: an extended busy code such as 517 gives 5, which
            // NotTheFilesFault knows.
            busy = NotTheFilesFault(code & 0xFF);
            return QString::fromUtf8(sqlite3_errmsg(native_));
        }
        kept->reset(statement);
    }
    return std::nullopt;
}

// Picks one of three statements: the insert for id 0, the stage update when the row and its
// look-up values match those last written, else the full update. A new attempt that gets id 7 is
// inserted once, and its later stages take the short update as long as its order number and CRC-32
// stay the same.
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
        // Copied at once, since the reset and the rollback below can replace the connection's
        // message.
        error = QString::fromUtf8(sqlite3_errmsg(native_));
        damaged = Damaged(code & 0xFF);
    }
    sqlite3_reset(s);
    sqlite3_clear_bindings(s); // they point into the attempt
    if (code != SQLITE_DONE) {
        // Autocommit is off only while a transaction is open. One left behind by the failure would
        // otherwise take in the later writes, which would then not be committed on their own.
        if (sqlite3_get_autocommit(native_) == 0)
            sqlite3_exec(native_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    // The id is set only after success, so an attempt whose insert failed keeps 0 and is inserted
    // at its next stage.
    if (a.id == 0)
        a.id = sqlite3_last_insert_rowid(native_);
    writtenId_ = a.id;
    if (!stage) {
        writtenOrder_ = a.purchaseOrder;
        writtenCrc_ = a.crc32;
    }
    return true;
}

// A failed write takes one of two ways: damage moves to a new file and tries once more, while
// other errors leave the file where it is and are reported once.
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
        // The old id belongs to the file set aside. An update with it would match no row in the
        // new file and still count as done, so the attempt has to be inserted.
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

// The values are bound in the order of the question marks. Both stages count as sent, and the
// highest id wins when the same invoice went out more than once. A history that is not open or a
// failing query looks the same as no match.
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

// Forward-only has to be set before the query runs; it spares Qt from caching the rows, and
// callers can then only step ahead with next().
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

// Rows come in ascending id, so a later row overwrites an earlier one for the same path: "failed"
// in row 3 and "processed" in row 8 leave "processed". Rows without an archived file are left out
// by the query.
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
    // With no active query the record is empty and the count 0, but then the loop below is not
    // entered either.
    const int columns = q.record().count();
    while (q.isActive() && q.next()) {
        QStringList row;
        for (int i = 0; i < columns; ++i)
            row << q.value(i).toString();
        rows.push_back(row);
    }
    return rows;
}

// Must list the names in the same order as kColumns, since the printed values are matched to them
// by position alone.
std::vector<std::string> HistoryColumnNames() {
    return {"id",        "started", "ended", "invoice", "purchase_order", "integrity_value",
            "lines",     "bytes",   "crc32", "host",    "port",           "user_number",
            "user_name", "outcome", "step",  "detail",  "archive_path"};
}

} // namespace orvek::app
