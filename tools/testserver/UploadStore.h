#pragma once
// The invoice lines that users upload with "ZRM UPLOAD", kept by line number until processing
// is asked for; then written in line order to the output folder, with every missing or repeated
// line number logged. Each user's upload has a lock of its own, and files are written outside
// every lock, so that uploads of different users go on at once.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::testserver {

struct StoredUpload {
    std::string User;
    // In line-number order; kept only when the store keeps lines (tests).
    std::vector<std::string> Lines;
    std::size_t LineCount = 0;
    // Line numbers below the highest that never came, and those that came more than once: the
    // first kListedNumbers of each, and how many there were in all.
    std::vector<long> Missing;
    std::size_t MissingCount = 0;
    std::vector<long> Repeated;
    std::size_t RepeatedCount = 0;
    // Entries without a line number and lines past the store's limit (the first few).
    std::vector<std::string> Problems;
    std::string Path; // the file written; empty without an output folder
    // Why the file or its log could not be written; empty when they were.
    std::string WriteError;
};

class UploadStore {
public:
    static constexpr std::size_t kListedNumbers = 1000;
    static constexpr std::size_t kListedProblems = 100;

    // An empty folder keeps the uploads in memory only. Without keepLines a processed upload
    // keeps its counts and problems but not its lines, and only the last `keepProcessed`
    // uploads are kept (for long runs). At most maxLines lines are held per upload.
    explicit UploadStore(std::string outputFolder, bool keepLines = true,
                         std::size_t maxLines = 100000, std::size_t keepProcessed = 1000);

    // Starts a new upload for the user: lines left by an unfinished one are dropped. Returns
    // how many were dropped.
    std::size_t Begin(const std::string& user);
    // Takes entry texts "i^line"; empty entries are ignored. Returns how many new lines were
    // dropped because the upload already holds the most lines it may.
    std::size_t StoreEntries(const std::string& user, const std::vector<std::string_view>& entries);
    // Writes the user's lines (each closed by CR LF) and starts a new upload for the user. The
    // result carries no lines; they are moved, not copied, into Processed() when kept. When the
    // file cannot be written the result's WriteError says why, nothing counts as processed and
    // the lines stay with the user's upload, so that processing can be asked for again.
    StoredUpload Process(const std::string& user);
    // Lines received and not yet processed.
    std::size_t PendingLines(const std::string& user) const;

    std::vector<StoredUpload> Processed() const;
    std::size_t ProcessedCount() const;
    std::size_t MaxLines() const { return maxLines_; }

private:
    struct Pending {
        std::map<long, std::string> lines;
        std::vector<long> repeated;
        std::size_t repeatedCount = 0;
        std::vector<std::string> problems;
        std::size_t dropped = 0;
    };
    struct UserUpload {
        std::mutex mutex;
        Pending pending;
    };
    // The user's upload, made when there is none yet.
    std::shared_ptr<UserUpload> Of(const std::string& user);
    void Store(Pending& pending, std::string_view entry, std::size_t& dropped) const;
    // Creates the next upload-NNN.txt that does not exist yet (never one that does); -1 and the
    // reason when it cannot.
    int CreateNext(StoredUpload& done, std::string& name, std::string& error);
    // Writes the lines and the log; the reason when it could not.
    std::string Write(const Pending& pending, StoredUpload& done);

    std::string folder_;
    bool keepLines_;
    std::size_t maxLines_;
    std::size_t keepProcessed_;
    // Guards the map of users only; each upload has its own lock.
    mutable std::mutex usersMutex_;
    std::map<std::string, std::shared_ptr<UserUpload>> users_;
    // Guards the processed uploads and the numbering of the files.
    mutable std::mutex processedMutex_;
    std::vector<StoredUpload> processed_;
    std::size_t processedCount_ = 0;
    // The highest file number used or found in the folder; -1 before the folder was looked at.
    long lastNumber_ = -1;
};

} // namespace orvek::testserver
