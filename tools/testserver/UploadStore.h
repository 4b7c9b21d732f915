#pragma once
// The invoice lines that users upload with "ZRM UPLOAD", kept by line number until processing
// is asked for; then written in line order to the output folder, with every missing or repeated
// line number logged.

#include <cstddef>
#include <map>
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
    // result carries no lines; they are moved, not copied, into Processed() when kept.
    StoredUpload Process(const std::string& user);
    // Lines received and not yet processed.
    std::size_t PendingLines(const std::string& user) const;

    std::vector<StoredUpload> Processed() const;
    std::size_t ProcessedCount() const;

private:
    struct Pending {
        std::map<long, std::string> lines;
        std::vector<long> repeated;
        std::size_t repeatedCount = 0;
        std::vector<std::string> problems;
        std::size_t dropped = 0;
    };
    void Store(Pending& pending, std::string_view entry, std::size_t& dropped) const;
    // Writes the lines and the log; the reason when it could not.
    std::string Write(const Pending& pending, StoredUpload& done, const std::string& name) const;

    mutable std::mutex mutex_;
    std::string folder_;
    bool keepLines_;
    std::size_t maxLines_;
    std::size_t keepProcessed_;
    std::map<std::string, Pending> pending_;
    std::vector<StoredUpload> processed_;
    std::size_t processedCount_ = 0;
};

} // namespace orvek::testserver
