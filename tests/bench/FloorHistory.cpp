/*
 * Writes an upload attempt's history row straight through SQLite: Started inserts it, then Stage
 * updates that same row as the attempt moves on. The two share the row's id and one prepared
 * update, which the first Stage after a Started prepares and later ones reuse. Started therefore
 * has to come first. No transaction is opened, so SQLite commits each write by itself.
 */
#include "tests/bench/FloorHistory.h"

#include "app/UploadHistory.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace orvek::bench {

namespace {

// The local time as the history writes it: 2026-12-26T01:54:36+01:00.
std::string Now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[40];
    std::size_t n = std::strftime(text, sizeof text, "%FT%T", &local);
    // The offset in minutes east of UTC. The sign is printed apart from the hours, since -30
    // minutes has 0 hours and would lose it: 19800 s gives 330 and "+05:30", -1800 s gives -30 and
    // "-00:30".
    const long offset = local.tm_gmtoff / 60;
    n += static_cast<std::size_t>(std::snprintf(text + n, sizeof text - n, "%c%02ld:%02ld",
                                                offset < 0 ? '-' : '+', std::labs(offset) / 60,
                                                std::labs(offset) % 60));
    return std::string(text, n);
}

// SQLITE_STATIC makes SQLite keep the pointer without copying, so the text must live until the
// statement has been stepped. An empty string is bound as empty text, not as NULL.
bool Bind(sqlite3_stmt* s, int at, const std::string& text) {
    return sqlite3_bind_text(s, at, text.data(), static_cast<int>(text.size()), SQLITE_STATIC) ==
           SQLITE_OK;
}

} // namespace

FloorHistory::FloorHistory(const std::string& path) {
    {
        // The scope ends this object before the file is opened again below. That open does not
        // pass SQLITE_OPEN_CREATE, so the file must exist by then.
        const app::UploadHistory made(path, {});
        if (!made.Writable())
            throw std::runtime_error("the floor's history was not made");
    }
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_busy_timeout(db_, 1000) != SQLITE_OK ||
        sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error("the floor's history was not opened");
}

FloorHistory::~FloorHistory() {
    // The statement goes first: sqlite3_close refuses with SQLITE_BUSY while one is left.
    sqlite3_finalize(update_);
    sqlite3_close(db_);
}

bool FloorHistory::Started(const std::string& invoice, const std::string& purchaseOrder,
                           std::int64_t lines, std::int64_t bytes, const std::string& crc32,
                           int port) {
    // A new attempt's stages are written as by a program just started: the update is prepared
    // at its first stage.
    sqlite3_finalize(update_);
    update_ = nullptr;
    sqlite3_stmt* s = nullptr;
    // Two columns are literals, so parameter numbers run behind the columns: port is the ninth
    // column but parameter 7.
    const char sql[] = "INSERT INTO uploads (started, invoice, purchase_order, integrity_value, "
                       "lines, bytes, crc32, host, port, outcome) "
                       "VALUES (?, ?, ?, '', ?, ?, ?, '127.0.0.1', ?, ?)";
    const std::string started = Now();
    bool ok = sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) == SQLITE_OK && Bind(s, 1, started) &&
              Bind(s, 2, invoice) && Bind(s, 3, purchaseOrder) &&
              sqlite3_bind_int64(s, 4, lines) == SQLITE_OK &&
              sqlite3_bind_int64(s, 5, bytes) == SQLITE_OK && Bind(s, 6, crc32) &&
              sqlite3_bind_int(s, 7, port) == SQLITE_OK && Bind(s, 8, app::outcome::kStarted) &&
              sqlite3_step(s) == SQLITE_DONE;
    sqlite3_finalize(s);
    // After a failed insert the 0 keeps Stage away from the previous attempt's row.
    id_ = ok ? sqlite3_last_insert_rowid(db_) : 0;
    return ok;
}

bool FloorHistory::Stage(const char* outcome, const std::string& userNumber,
                         const std::string& userName, const std::string& step,
                         const std::string& archivePath, bool final) {
    if (update_ == nullptr &&
        sqlite3_prepare_v2(db_,
                           "UPDATE uploads SET ended = ?, user_number = ?, user_name = ?, "
                           "outcome = ?, step = ?, archive_path = ? WHERE id = ?",
                           -1, &update_, nullptr) != SQLITE_OK)
        return false;
    const std::string ended = final ? Now() : std::string();
    // An update that matches no row also ends in SQLITE_DONE, hence the check of the change count.
    // The temporary string made from outcome lasts to the end of this expression, so the step must
    // stay inside it.
    const bool ok = Bind(update_, 1, ended) && Bind(update_, 2, userNumber) &&
                    Bind(update_, 3, userName) && Bind(update_, 4, outcome) &&
                    Bind(update_, 5, step) && Bind(update_, 6, archivePath) &&
                    sqlite3_bind_int64(update_, 7, id_) == SQLITE_OK &&
                    sqlite3_step(update_) == SQLITE_DONE && sqlite3_changes(db_) == 1;
    // Needed after a failure too: a stepped statement takes no new bindings until it is reset.
    sqlite3_reset(update_);
    return ok;
}

} // namespace orvek::bench
