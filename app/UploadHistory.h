#pragma once
// The upload history: one row per upload attempt in an SQLite file, written at every stage the
// attempt reaches, each stage in its own transaction, so that a program that is killed leaves the
// last stage it reached. A file that cannot be opened or is damaged is set aside and a new one
// started; nothing here ever raises, so an upload never fails because of its history.

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

class QObject;
struct sqlite3;
struct sqlite3_stmt;

namespace orvek::app {

// The stages and outcomes of an attempt, as the history stores them.
namespace outcome {
inline constexpr char kStarted[] = "started";
inline constexpr char kSending[] = "sending"; // signed on, the server let the upload start
inline constexpr char kTransferred[] = "transferred";
inline constexpr char kProcessed[] = "processed";
inline constexpr char kProcessingFailed[] = "processing failed";
inline constexpr char kRefused[] = "refused";
inline constexpr char kFailed[] = "failed";
inline constexpr char kNotSentAgain[] = "not sent again";
} // namespace outcome

// One attempt. Texts are in the program's code page; paths are those of this machine. Never a
// code or a token.
struct UploadAttempt {
    std::int64_t id = 0; // 0 until it is first written
    std::string started; // ISO 8601, local time with its offset
    std::string ended;
    std::string invoice; // the file's name as it was found
    std::string purchaseOrder;
    std::string integrityValue;
    std::int64_t lines = 0;
    std::int64_t bytes = 0;
    std::string crc32; // 8 upper-case hexadecimal digits
    std::string host;
    int port = 0;
    std::string userNumber;
    std::string userName;
    std::string outcome;
    std::string step;   // where a failed attempt stopped
    std::string detail; // the reason of a refusal, the error text of a failure
    std::string archivePath;
};

inline constexpr int kHistorySchemaVersion = 2;

class UploadHistory {
public:
    using Notify = std::function<void(const std::string& line)>;

    // $XDG_DATA_HOME/kestrane-upload/history.sqlite
    static std::string DefaultPath();

    // ReadWrite opens the file, creating it, and brings an older one up to the current schema; a
    // file that cannot be opened or is damaged is set aside under a new name and a new one
    // started. ReadOnly creates, upgrades and sets aside nothing. What went wrong is said once
    // through `notify`, as one line for the messages view.
    enum class Mode { ReadWrite, ReadOnly };
    UploadHistory(std::string path, Notify notify, Mode mode = Mode::ReadWrite);
    // ReadWrite, opened on a worker thread so that a window need not wait for the file's check:
    // the constructor returns at once, and `afterOpen` runs on that thread once the open is done.
    // What the opening says reaches `notify` on this thread, from its event loop or at the first
    // use of the history, whichever comes first. Every use waits for the open. Needs a running
    // application object. With `Start::WhenAsked` the worker is started by OpenBeside; a use
    // before that opens the history on the using thread.
    using AfterOpen = std::function<void(const UploadHistory&)>;
    enum class Start { Now, WhenAsked };
    UploadHistory(std::string path, Notify notify, AfterOpen afterOpen, Start start = Start::Now);
    // Starts the worker of a history made with `Start::WhenAsked`; nothing once it is open.
    void OpenBeside();
    ~UploadHistory();
    UploadHistory(const UploadHistory&) = delete;
    UploadHistory& operator=(const UploadHistory&) = delete;

    const std::string& Path() const { return path_; }
    // Rows can be written.
    bool Writable() const;
    // The opening has not yet said all it had to say (it is still under way, or its lines wait
    // for the event loop).
    bool Opening() const { return worker_.joinable() || !opened_; }
    // The open database, for a view over it; invalid when the history is not open.
    QSqlDatabase Database() const;

    // Writes the attempt as it stands, committed before it returns: a new row the first time
    // (setting its id), the same row after that. False when it could not be written (said once).
    bool Save(UploadAttempt& attempt);

    // The newest attempt with this purchase-order number and CRC-32 that reached the server
    // whole: "transferred" or "processed".
    std::optional<UploadAttempt> FindSent(const std::string& purchaseOrder,
                                          const std::string& crc32) const;
    // The row with this id.
    std::optional<UploadAttempt> Find(std::int64_t id) const;
    // Every row, newest first.
    std::vector<UploadAttempt> Rows() const;
    // Every row as the texts the file holds (UTF-8 when written out), newest first, in the order
    // of HistoryColumnNames.
    std::vector<QStringList> RowTexts() const;
    // The outcome of the newest row that names each archived file.
    std::map<std::string, std::string> ArchivedOutcomes() const;

private:
    // Waits for a background open and delivers what it said.
    void Ready() const;
    // The open connection, without waiting.
    QSqlDatabase Connection() const;
    void Open();
    // Opens the connection and checks the file; the error text when that failed, with `busy`
    // set when another program holds the file (which is then not set aside).
    std::optional<QString> TryOpen(bool& busy);
    // The schema brought up to the current version, and the statements that write rows made
    // ready; `busy` as for TryOpen.
    std::optional<QString> Upgrade(bool& busy);
    std::optional<QString> PrepareWrites(bool& busy);
    void SetAside(const QString& why);
    void Close();
    bool Write(UploadAttempt& attempt, QString& error, bool& damaged);
    void Say(const std::string& line) const;
    // Every row, newest first: an active query, or an inactive one when there is none to read.
    QSqlQuery NewestFirst() const;

    std::string path_;
    Notify notify_;
    Mode mode_;
    QString connection_;
    bool open_ = false;
    bool writable_ = false;
    bool saidWriteError_ = false;
    // The statements that write a row, on the open connection's own SQLite handle, prepared
    // with the open: a stage is written with the least work on the thread that reaches it.
    struct Finalize {
        void operator()(sqlite3_stmt* statement) const;
    };
    using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;
    sqlite3* native_ = nullptr;
    Statement insertRow_;
    Statement updateRow_;
    Statement updateStage_; // leaves the look-up index's columns as they are
    // The row last written and its look-up columns as the file holds them.
    std::int64_t writtenId_ = 0;
    std::string writtenOrder_;
    std::string writtenCrc_;
    // The background open: its thread, the lines it said (delivered by Ready), and the object
    // through which it asks this thread's event loop for that delivery.
    mutable std::thread worker_;
    // The open, until it is started beside or run by a use.
    mutable std::function<void()> pendingOpen_;
    mutable std::vector<std::string> held_;
    mutable bool opened_ = true;
    std::unique_ptr<QObject> deliverer_;
};

// The names of the columns, as the header line of --history gives them.
std::vector<std::string> HistoryColumnNames();

// kestrane-upload --history: the rows as tab-separated lines under a header line, newest first.
// Tabs, line breaks and backslashes inside a value are written as \t, \n, \r and \\. Returns
// the exit status: 0, or 1 when a history file is there but cannot be read.
int PrintUploadHistory(const std::string& path, std::ostream& out, std::ostream& err);

} // namespace orvek::app
