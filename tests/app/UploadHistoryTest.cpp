// The upload history on real SQLite files: rows and their stages, the schema's upgrade, a file
// that is damaged or not a database at all, and the --history listing.

#include "app/UploadHistory.h"
#include "app/InvoiceArchive.h"
#include "app/InvoiceLines.h"
#include "app/MainForm.h"
#include "app/UploadRecord.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/Programs.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sstream>

using namespace orvek;
using namespace orvek::app;
namespace fs = std::filesystem;

namespace {

// Only the purchase order and the outcome vary; the checksum is the same in every row, so look-ups
// in these tests differ by purchase order unless a test changes the checksum. The id is left
// alone, which makes the first Save add a row. The line and byte counts are plain values, not
// worked out from a file.
UploadAttempt Attempt(const std::string& po, const std::string& outcomeText) {
    UploadAttempt a;
    a.started = "2026-12-25T18:53:20+00:00";
    a.invoice = po + "$RTQ349AV.DAT";
    a.purchaseOrder = po;
    a.integrityValue = "349";
    a.lines = 24;
    a.bytes = 813;
    a.crc32 = "0A1B2C3D";
    a.outcome = outcomeText;
    return a;
}

// Replaces the whole file, in binary mode so that the bytes land as given. It makes no folders, so
// the caller must have made them. The fatal assertion is possible only because the function
// returns nothing.
void WriteAt(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Runs SQL on the file through a connection of its own, as another program would.
QStringList Query(const std::string& path, const QString& sql) {
    QStringList out;
    {
        // The connection and the query live in a block of their own: Qt wants no object using a
        // connection to be left when removeDatabase is called for it.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
        db.setDatabaseName(QString::fromStdString(path));
        EXPECT_TRUE(db.open());
        QSqlQuery q(db);
        // The text is cut at every semicolon, so a statement must not have one inside a quoted
        // value.
        for (const QString& statement : sql.split(u';', Qt::SkipEmptyParts)) {
            EXPECT_TRUE(q.exec(statement)) << statement.toStdString();
            // The first column of each row is collected across all the statements, so several
            // SELECTs give one list in their order. A statement without a result adds nothing.
            while (q.next())
                out << q.value(0).toString();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("probe"));
    return out;
}

// Another program holding the file's write lock while it lasts.
class WriteLock {
public:
    explicit WriteLock(const std::string& path) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kName);
        db.setDatabaseName(QString::fromStdString(path));
        // BEGIN IMMEDIATE takes the write lock at once; a plain BEGIN would take none until the
        // first write. The connection stays registered under its name after the local handle is
        // gone, and the lock with it.
        held_ = db.open() && QSqlQuery(db).exec(QStringLiteral("BEGIN IMMEDIATE"));
    }
    ~WriteLock() {
        if (held_)
            QSqlQuery(QSqlDatabase::database(kName, false)).exec(QStringLiteral("ROLLBACK"));
        // The order matters: roll back, close, remove. The false keeps database() from opening the
        // connection again, and each handle is a temporary that is gone before the connection is
        // removed.
        QSqlDatabase::database(kName, false).close();
        QSqlDatabase::removeDatabase(kName);
    }
    // A copy would end the same named connection twice. The fixed name also means that only one
    // lock can exist at a time.
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
    bool Held() const { return held_; }

private:
    // Differs from the name Query uses, so the two can be open side by side.
    static inline const QString kName = QStringLiteral("holder");
    bool held_ = false;
};

// Gives each test an empty folder with the path of a history that does not exist yet, and keeps
// every line the history reports, so a test can check that something was said, or that nothing
// was.
class HistoryFile : public ::testing::Test {
protected:
    std::string Path() const { return dir.File("history.sqlite"); }
    std::unique_ptr<UploadHistory> Open() {
        // The callback refers to the fixture, so the history must not outlive it; the tests hold
        // it in a local variable.
        return std::make_unique<UploadHistory>(Path(),
                                               [this](const std::string& l) { said.push_back(l); });
    }
    std::vector<std::string> AsideFiles() const {
        // Full paths are kept, because the message about a file set aside names it by its whole
        // path.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.Path()))
            if (e.path().filename().string().find(".unreadable-") != std::string::npos)
                names.push_back(e.path().string());
        return names;
    }
    test::TempDir dir;
    std::vector<std::string> said;
};

} // namespace

// Between the saves a second connection reads the file, which shows that each stage is there while
// the history is still open and not only after it closes.
TEST_F(HistoryFile, EachStageIsInTheFileAsSoonAsItIsSaved) {
    auto history = Open();
    ASSERT_TRUE(history->Writable());
    UploadAttempt first = Attempt("20041234567891", outcome::kStarted);
    ASSERT_TRUE(history->Save(first));
    // Save writes the new row's id back into the attempt. That id makes the next Save change this
    // row instead of adding another.
    EXPECT_EQ(first.id, 1);
    EXPECT_EQ(Query(Path(), "SELECT outcome FROM uploads"), QStringList{"started"});
    first.outcome = outcome::kTransferred;
    first.detail = "line one\nline\ttwo";
    ASSERT_TRUE(history->Save(first));
    EXPECT_EQ(Query(Path(), "SELECT outcome FROM uploads"), QStringList{"transferred"});
    UploadAttempt second = Attempt("20041234567892", outcome::kRefused);
    ASSERT_TRUE(history->Save(second));

    const auto rows = history->Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].purchaseOrder, "20041234567892"); // newest first
    EXPECT_EQ(rows[1].detail, "line one\nline\ttwo");
    // A row is found when purchase order and checksum both match and its outcome counts as sent;
    // the lines below fail one condition each.
    EXPECT_EQ(history->FindSent("20041234567891", "0A1B2C3D")->id, 1);
    EXPECT_FALSE(history->FindSent("20041234567892", "0A1B2C3D")); // refused: never sent
    EXPECT_FALSE(history->FindSent("20041234567891", "FFFFFFFF"));
    EXPECT_TRUE(said.empty());
}

// Texts in the code page and paths of this machine are held as UTF-8, and read back as they were.
TEST_F(HistoryFile, TextsAndPathsBeyondAsciiAreHeldAsUtf8) {
    auto history = Open();
    UploadAttempt a = Attempt("20041234567891", outcome::kStarted);
    a.userName = "M\xDCLLER,J\xC9R\xD4ME"; // code page 1252
    // Byte 0x80 is the euro sign in code page 1252, so the file must hold U+20AC and Find must
    // turn it back into the single byte.
    a.detail = "\x80 5";
    ASSERT_TRUE(history->Save(a));
    a.outcome = outcome::kTransferred;
    // Unlike the name and the detail, a path is already UTF-8. Taking it for code page 1252 would
    // turn the two bytes of its accented letter into two characters.
    a.archivePath = dir.File("J\xC3\xBCrgen/sent/x.DAT"); // a UTF-8 file name
    ASSERT_TRUE(history->Save(a));
    EXPECT_EQ(Query(Path(), "SELECT user_name FROM uploads;SELECT detail FROM uploads;"
                            "SELECT archive_path FROM uploads"),
              (QStringList{QString::fromUtf8("M\u00DCLLER,J\u00C9R\u00D4ME"),
                           QString::fromUtf8("\u20AC 5"),
                           QString::fromStdString(dir.File("J\u00FCrgen/sent/x.DAT"))}));
    // The way back: the other connection saw Unicode text, while the program must get the very
    // bytes it saved.
    const auto row = history->Find(a.id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->userName, a.userName);
    EXPECT_EQ(row->detail, a.detail);
    EXPECT_EQ(row->archivePath, a.archivePath);
}

// A saved row whose purchase order and checksum change is found by the new ones only, and the
// look-up index stays in step with the table through the stages after it.
TEST_F(HistoryFile, ARowIsFoundByTheLookUpColumnsItHasNow) {
    auto history = Open();
    UploadAttempt a = Attempt("20041234567891", outcome::kTransferred);
    ASSERT_TRUE(history->Save(a));
    a.purchaseOrder = "20041234567892";
    a.crc32 = "FFFFFFFF";
    ASSERT_TRUE(history->Save(a));
    // This save changes neither look-up column, so it covers an update that leaves the index entry
    // as it is, after one that had to move it.
    a.outcome = outcome::kProcessed;
    ASSERT_TRUE(history->Save(a));
    EXPECT_FALSE(history->FindSent("20041234567891", "0A1B2C3D"));
    ASSERT_TRUE(history->FindSent("20041234567892", "FFFFFFFF"));
    EXPECT_EQ(history->FindSent("20041234567892", "FFFFFFFF")->outcome, outcome::kProcessed);
    // SQLite's check also compares each index with its table, and answers with the single row "ok"
    // when they agree.
    EXPECT_EQ(Query(Path(), "PRAGMA integrity_check"), QStringList{"ok"});
}

// Another program holding the file's write lock past the wait: the stage is not written, which is
// said once, and the next stage, once the lock is gone, is written whole.
TEST_F(HistoryFile, AStageThatFindsTheFileLockedIsSaidOnceAndTheNextOneIsWritten) {
    auto history = Open();
    UploadAttempt a = Attempt("20041234567891", outcome::kStarted);
    // The row and the schema are in place before the lock is taken, so the only thing that can
    // fail below is the update.
    ASSERT_TRUE(history->Save(a));
    {
        const WriteLock lock(Path());
        ASSERT_TRUE(lock.Held());
        a.outcome = outcome::kSending;
        // Returns false only after the wait for the lock has run out, so this test takes at least
        // that long.
        EXPECT_FALSE(history->Save(a));
        ASSERT_EQ(said.size(), 1u);
        // rfind with position 0 tests for a beginning. The text in the brackets is the database's
        // own reason and is not fixed here.
        EXPECT_EQ(said[0].rfind("The upload history " + Path() + " could not be written (", 0), 0u)
            << said[0];
    }
    a.outcome = outcome::kTransferred;
    a.archivePath = "/sent/x.DAT";
    // A save writes the whole row and not just what changed since the last one, so the stage that
    // was lost leaves no gap in what follows.
    EXPECT_TRUE(history->Save(a));
    EXPECT_EQ(Query(Path(), "SELECT outcome || '|' || archive_path FROM uploads"),
              QStringList{"transferred|/sent/x.DAT"});
    EXPECT_EQ(said.size(), 1u);
}

// A record whose first stage waits (the window's first paint comes before it): written as it
// stood when the record was made, at WriteStarted, before the next stage, or when the record ends.
TEST_F(HistoryFile, AFirstStageHeldBackIsWrittenAsItStoodBeforeAnythingAfterIt) {
    // The three ways a first stage that was held back can reach the file: by a direct call,
    // because a later stage needs it, or through the end of the record.
    enum class Then { WriteStarted, NextStage, End };
    struct Case {
        const char* what;
        Then then;
        QStringList rows; // outcome|step once the record has ended
    };
    // In the last case nothing follows the start, so the row shows the start alone. Its step is
    // empty although SetStep was called, because the held stage is a copy from the moment the
    // record was made.
    const Case cases[] = {
        {"written when asked", Then::WriteStarted, {"refused|server choice"}},
        {"written before the next stage", Then::NextStage, {"refused|server choice"}},
        {"written when the record ends", Then::End, {"started|"}},
    };
    InvoiceLines lines;
    lines.SetBytes("ISA*00~\r\nIEA*1~\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without a file, so a single expected entry also proves that the start
        // and the later stage share one row.
        fs::remove(Path());
        auto history = Open();
        {
            // The inner block ends the record while the history is still open, which the End case
            // depends on.
            UploadRecord record(history.get(), "20041234567891$RTQ349AV.DAT", lines,
                                UploadRecord::FirstStage::Later);
            record.SetStep("server choice");
            // Neither making the record nor setting a step may write anything yet.
            EXPECT_EQ(history->Rows().size(), 0u);
            if (c.then == Then::WriteStarted) {
                record.WriteStarted();
                EXPECT_EQ(Query(Path(), "SELECT outcome || '|' || step FROM uploads"),
                          QStringList{"started|"});
                record.WriteStarted(); // once only
            }
            if (c.then != Then::End)
                record.Refused("No server was chosen.");
        }
        EXPECT_EQ(Query(Path(), "SELECT outcome || '|' || step FROM uploads"), c.rows);
        // Closes the file before the next case removes it.
        history.reset();
    }
    EXPECT_TRUE(said.empty());
}

// Builds a file as version 1 left it, with one processed row, and opens it once. The row must
// still be found by purchase order and checksum, and the version and the index must be in the file
// afterwards.
TEST_F(HistoryFile, AnOlderFileIsUpgradedAndKeepsItsRows) {
    // Version 1: the table without the look-up index.
    Query(Path(), "CREATE TABLE uploads (id INTEGER PRIMARY KEY AUTOINCREMENT, started TEXT NOT "
                  "NULL, ended TEXT NOT NULL DEFAULT '', invoice TEXT NOT NULL, purchase_order "
                  "TEXT NOT NULL, integrity_value TEXT NOT NULL, lines INTEGER NOT NULL, bytes "
                  "INTEGER NOT NULL, crc32 TEXT NOT NULL, host TEXT NOT NULL DEFAULT '', port "
                  "INTEGER NOT NULL DEFAULT 0, user_number TEXT NOT NULL DEFAULT '', user_name "
                  "TEXT NOT NULL DEFAULT '', outcome TEXT NOT NULL, step TEXT NOT NULL DEFAULT '', "
                  "detail TEXT NOT NULL DEFAULT '', archive_path TEXT NOT NULL DEFAULT '');"
                  "INSERT INTO uploads (started, invoice, purchase_order, integrity_value, lines, "
                  "bytes, crc32, outcome) VALUES ('2026-01-02T03:04:05+00:00', 'a', "
                  "'20041234567891', '349', 24, 813, '0A1B2C3D', 'processed');"
                  "PRAGMA user_version = 1");
    {
        // The block closes the history before the file is looked at from outside, so the checks
        // below see what was really stored.
        auto history = Open();
        EXPECT_TRUE(history->Writable());
        EXPECT_EQ(history->FindSent("20041234567891", "0A1B2C3D")->started,
                  "2026-01-02T03:04:05+00:00");
    }
    EXPECT_EQ(Query(Path(), "PRAGMA user_version"),
              QStringList{QString::number(kHistorySchemaVersion)});
    EXPECT_EQ(Query(Path(), "SELECT name FROM sqlite_master WHERE type = 'index' AND name = "
                            "'uploads_by_invoice'"),
              QStringList{"uploads_by_invoice"});
    EXPECT_TRUE(said.empty());
}

// An older file that another program keeps locked past the wait is left as it is, not set aside:
// its rows are still good.
TEST_F(HistoryFile, AnOlderFileThatIsLockedIsLeftAsItIs) {
    // In WAL mode a reader is not held up by a writer, so the version can be read despite the lock
    // and it is the upgrade's write that has to wait. The one row, 7, serves to recognise the file
    // afterwards.
    Query(Path(), "PRAGMA journal_mode=WAL;CREATE TABLE uploads (id INTEGER PRIMARY KEY);"
                  "INSERT INTO uploads (id) VALUES (7);PRAGMA user_version = 1");
    {
        const WriteLock lock(Path());
        ASSERT_TRUE(lock.Held());
        auto history = Open();
        // Being locked says nothing about the content, so the history goes without writing instead
        // of starting a new file.
        EXPECT_FALSE(history->Writable());
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0].rfind("The upload history " + Path() + " cannot be opened (", 0), 0u)
            << said[0];
    }
    EXPECT_TRUE(AsideFiles().empty());
    EXPECT_EQ(Query(Path(), "SELECT id FROM uploads"), QStringList{"7"});
}

TEST_F(HistoryFile, ANewerFileIsLeftAsItIs) {
    // The version number alone decides here. A table with one column is enough, because rows of a
    // schema the program does not know must not be touched.
    Query(Path(), "CREATE TABLE uploads (id INTEGER PRIMARY KEY);PRAGMA user_version = 99");
    auto history = Open();
    EXPECT_FALSE(history->Writable());
    UploadAttempt a = Attempt("20041234567891", outcome::kStarted);
    // Saving is refused without another message: the single line checked next is the one from
    // opening.
    EXPECT_FALSE(history->Save(a));
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("newer version"), std::string::npos) << said[0];
    EXPECT_TRUE(AsideFiles().empty());
}

// Each case spoils the file in its own way and then expects the same: the old bytes under a new
// name, one message that says why and where, and an empty history that takes rows.
TEST_F(HistoryFile, AFileThatCannotBeReadIsSetAsideAndANewOneStarted) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> spoil;
        // Left empty where the wording depends on how the damage is noticed; an empty text is
        // found in any message.
        const char* reason;
    };
    const Case cases[] = {
        {"not a database",
         [](const std::string& path) { WriteAt(path, "these are not the rows\n"); },
         "file is not a database"},
        {"a damaged page",
         [](const std::string& path) {
             // A good file whose table's page is overwritten.
             Query(path, "CREATE TABLE uploads (id INTEGER PRIMARY KEY, t TEXT);"
                         "INSERT INTO uploads (t) VALUES ('x');PRAGMA user_version = 2");
             std::string bytes = test::ReadFile(path);
             // Two pages of 4096 bytes are expected: the first with the header and the schema, the
             // second with the table's rows.
             ASSERT_GE(bytes.size(), 8192u);
             // Overwrites bytes 4096 to 8191, the second page only. With the first one intact the
             // file still passes for a database, and the damage shows only when the content is
             // checked.
             for (std::size_t i = 4096; i < 8192; ++i)
                 bytes[i] = static_cast<char>(0xA5);
             WriteAt(path, bytes);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the file set aside by the case before as well, or the count of such files below
        // would be 2.
        for (const auto& e : fs::directory_iterator(dir.Path()))
            fs::remove(e.path());
        said.clear();
        c.spoil(Path());
        // Read before the history is opened, since opening is what moves the file away.
        const std::string spoiled = test::ReadFile(Path());
        auto history = Open();
        EXPECT_TRUE(history->Writable());
        const auto aside = AsideFiles();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(test::ReadFile(aside[0]), spoiled); // set aside as it was, not repaired
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0].rfind("The upload history " + Path() + " could not be read (", 0), 0u)
            << said[0];
        EXPECT_NE(said[0].find(c.reason), std::string::npos) << said[0];
        EXPECT_NE(
            said[0].find("; it has been set aside as " + aside[0] + " and a new one started."),
            std::string::npos)
            << said[0];
        // The message is not enough: the new file must also have its schema and accept a row.
        UploadAttempt a = Attempt("20041234567891", outcome::kStarted);
        EXPECT_TRUE(history->Save(a));
        EXPECT_EQ(history->Rows().size(), 1u);
    }
}

TEST(HistoryOpening, TwoProgramsStartingOneNewFileAtOnceBothKeepIt) {
    // Which of the two gets to the file first varies from run to run, so one round would seldom
    // meet the awkward moment; each round has a new folder and so a new file.
    for (int round = 0; round < 20; ++round) {
        test::TempDir dir;
        const std::string path = dir.File("history.sqlite");
        std::vector<std::string> said;
        const auto say = [&said](const std::string& line) { said.push_back(line); };
        // Each opens on a thread of its own: both make the new file's schema at once.
        UploadHistory first(path, say, UploadHistory::AfterOpen());
        UploadHistory second(path, say, UploadHistory::AfterOpen());
        EXPECT_TRUE(first.Writable()) << round;
        EXPECT_TRUE(second.Writable()) << round;
        UploadAttempt a = Attempt("20041234567891", outcome::kStarted);
        // Written through one and read through the other: this holds only if both ended up with
        // the same file and neither set the other's aside.
        EXPECT_TRUE(second.Save(a));
        EXPECT_EQ(first.Rows().size(), 1u);
        EXPECT_THAT(said, ::testing::IsEmpty()) << round;
    }
}

TEST(HistoryInTheWindow, ADamagedHistoryIsOneLineInTheMessagesView) {
    test::TempDrive drive;
    const test::TempDir data; // a user's folder with an accented name: named as it is
    const test::ScopedEnv dataHome("XDG_DATA_HOME", data.File("Jürgen"));
    const std::string path = UploadHistory::DefaultPath();
    // Nothing has made the data folder at this point, and WriteAt would fail without it.
    fs::create_directories(fs::path(path).parent_path());
    WriteAt(path, "garbage");
    TForm1 form;
    // Without an invoice the file is checked once the window is on the screen, beside it; its
    // line comes through the event loop, on top.
    EXPECT_EQ(test::ReadFile(path), "garbage"); // not yet looked at: the window comes first
    form.show();
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            // The line is delivered as an event, so the wait has to run the event loop itself;
            // sleeping alone would never bring it.
            QCoreApplication::processEvents();
            // Four lines come from the window itself when there is no invoice, and the fifth is
            // the one about the history.
            return form.MemoLines().size() == 5;
        },
        5000));
    const QStringList lines = form.MemoLines();
    ASSERT_EQ(lines.size(), 5);
    // The path is decoded as UTF-8, so this fails if the accented folder is treated as code page
    // text on its way to the view.
    EXPECT_TRUE(lines[0].startsWith(QString::fromStdString("The upload history " + path)))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(" and a new one started.")) << lines[0].toStdString();
    EXPECT_EQ(lines[1], "Unable to find an invoice file.");
    ASSERT_NE(form.History(), nullptr);
    EXPECT_TRUE(form.History()->Writable());
}

// The window is never shown here. The first use of the history has to finish the opening and put
// its line into the view before it returns, instead of leaving that to the event loop.
TEST(HistoryInTheWindow, AHistoryUsedBeforeItsLineArrivedHasSaidItFirst) {
    test::TempDrive drive;
    const test::TempDir data;
    const test::ScopedEnv dataHome("XDG_DATA_HOME", data.Path());
    const std::string path = UploadHistory::DefaultPath();
    fs::create_directories(fs::path(path).parent_path());
    WriteAt(path, "garbage");
    TForm1 form;
    ASSERT_NE(form.History(), nullptr);
    EXPECT_TRUE(form.History()->Writable()); // no event processed
    const QStringList lines = form.MemoLines();
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[0].endsWith(" and a new one started.")) << lines[0].toStdString();
    EXPECT_EQ(lines[1], "Unable to find an invoice file.");
    // An event for the same line may still be waiting; running it now must leave the view
    // unchanged.
    QCoreApplication::processEvents(); // nothing said twice
    EXPECT_EQ(form.MemoLines(), lines);
}

TEST(HistoryInTheWindow, TheStartForgetsOldProcessedFilesOnly) {
    test::TempDrive drive;
    const std::string sent = ShelfFolder(Shelf::Sent);
    int err = 0;
    // The window has not run yet, so the archive folder has to be made here before files can be
    // put into it.
    ASSERT_TRUE(MakeFolders(sent, err));
    // Archived 200 days ago (the setting's default keeps 90): one processed, one in doubt.
    const std::time_t then = std::time(nullptr) - 200 * 24 * 60 * 60;
    std::tm local{};
    ::localtime_r(&then, &local);
    char stamp[32];
    // The files themselves are written just now, so it is the stamp in the name, such as
    // 20261225-185320, that makes them 200 days old.
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string processed = sent + "/20041234567891$RTQ349AV.DAT." + stamp;
    const std::string inDoubt = sent + "/20041234567892$RTQ349AV.DAT." + stamp;
    {
        UploadHistory history(UploadHistory::DefaultPath(), {});
        // Both files are equally old and differ only in the outcome of their row, which is tied to
        // the file by the archive path.
        for (const auto& [path, stage] : {std::pair{processed, outcome::kProcessed},
                                          std::pair{inDoubt, outcome::kTransferred}}) {
            WriteAt(path, "lines");
            UploadAttempt a = Attempt("20041234567891", stage);
            a.archivePath = path;
            ASSERT_TRUE(history.Save(a));
        }
    }
    TForm1 form;
    ASSERT_NE(form.History(), nullptr);
    // Clearing out removes files and not rows: both uploads stay in the history, the processed one
    // without its file.
    EXPECT_EQ(form.History()->Rows().size(), 2u); // waits for the open and what follows it
    EXPECT_FALSE(test::FileExists(processed));
    EXPECT_TRUE(test::FileExists(inDoubt));
}

TEST(HistoryListing, TabSeparatedUnderAHeaderNewestFirst) {
    test::TempDir dir;
    const std::string path = dir.File("history.sqlite");
    {
        // The block closes the history, so the listing reads a finished file as a separate run
        // would.
        UploadHistory history(path, {});
        UploadAttempt a = Attempt("20041234567891", outcome::kProcessed);
        // Only the first attempt gets a host and a port; the second shows the defaults in the
        // output, an empty text and 0.
        a.host = "orvek-server";
        a.port = 9200;
        history.Save(a);
        UploadAttempt b = Attempt("20041234567892", outcome::kFailed);
        // A tab, a line break and a backslash in one text. They must come out as \t, \n and \\, so
        // that a row stays on one line with its 17 columns and the text can be restored.
        b.detail = "Storage\tis\nfull\\";
        history.Save(b);
    }
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(PrintUploadHistory(path, out, err), 0);
    EXPECT_EQ(err.str(), "");
    const std::string header = "id\tstarted\tended\tinvoice\tpurchase_order\tintegrity_value\t"
                               "lines\tbytes\tcrc32\thost\tport\tuser_number\tuser_name\toutcome\t"
                               "step\tdetail\tarchive_path\n";
    EXPECT_EQ(out.str(),
              header +
                  "2\t2026-12-25T18:53:20+00:00\t\t20041234567892$RTQ349AV.DAT\t20041234567892\t"
                  "349\t24\t813\t0A1B2C3D\t\t0\t\t\tfailed\t\tStorage\\tis\\nfull\\\\\t\n"
                  "1\t2026-12-25T18:53:20+00:00\t\t20041234567891$RTQ349AV.DAT\t20041234567891\t"
                  "349\t24\t813\t0A1B2C3D\torvek-server\t9200\t\t\tprocessed\t\t\t\n");

    // No history yet: the header alone. Not a database: said, and status 1.
    std::ostringstream none;
    // A missing file is not an error: someone who has not uploaded anything yet gets an empty
    // listing and status 0.
    EXPECT_EQ(PrintUploadHistory(dir.File("none.sqlite"), none, err), 0);
    EXPECT_EQ(none.str(), header);
    std::ostringstream bad;
    EXPECT_EQ(PrintUploadHistory(dir.Write("bad.sqlite", "garbage"), bad, err), 1);
    EXPECT_NE(err.str().find("cannot be read: file is not a database"), std::string::npos);
    EXPECT_EQ(test::ReadFile(dir.File("bad.sqlite")), "garbage"); // only read
}

TEST(HistoryListing, TheProgramPrintsItAndExitsZero) {
    test::TempDir data;
    {
        // The variable is needed only while DefaultPath is worked out; the block ends it and
        // closes the history before the program starts. The program gets the folder through its
        // own environment below.
        const test::ScopedEnv env("XDG_DATA_HOME", data.Path());
        fs::create_directories(data.File("kestrane-upload"));
        UploadHistory history(UploadHistory::DefaultPath(), {});
        UploadAttempt a = Attempt("20041234567891", outcome::kNotSentAgain);
        history.Save(a);
    }
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(data.Path()));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM")); // no display is needed
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(ORVEK_PROGRAM), {QStringLiteral("--history")});
    ASSERT_TRUE(program.waitForFinished(20000));
    // Checked first because an exit code means something only when the program ended by itself and
    // did not crash.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(program.readAllStandardOutput()).split(u'\n');
    ASSERT_EQ(lines.size(), 3); // header, the row, and the end of the last line
    EXPECT_TRUE(lines[0].startsWith("id\tstarted\t"));
    // The tabs on both sides show that the outcome fills a column of its own and is not just part
    // of another text.
    EXPECT_TRUE(lines[1].contains("\tnot sent again\t"));
}
