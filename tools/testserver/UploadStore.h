#pragma once
// The invoice lines that users upload with "ZRM UPLOAD", kept by line number until processing
// is asked for; then written in line order to the output folder, with every missing or repeated
// line number logged.

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::testserver {

struct StoredUpload {
    std::string User;
    std::vector<std::string> Lines; // in line-number order
    std::vector<long> Missing;      // line numbers below the highest that never came
    std::vector<long> Repeated;     // line numbers that came more than once
    std::vector<std::string> Problems;
    std::string Path; // the file written; empty without an output folder
};

class UploadStore {
public:
    // An empty folder keeps the uploads in memory only. Without keepLines a processed upload
    // keeps its counts and problems but not its lines (for long runs).
    explicit UploadStore(std::string outputFolder, bool keepLines = true);

    // Takes entry texts "i^line"; empty entries are ignored.
    void StoreEntry(const std::string& user, std::string_view entry);
    void StoreEntries(const std::string& user, const std::vector<std::string_view>& entries);
    // Writes the user's lines (CR LF between them) and starts a new upload for the user.
    StoredUpload Process(const std::string& user);
    // Lines received and not yet processed.
    std::size_t PendingLines(const std::string& user) const;

    std::vector<StoredUpload> Processed() const;
    std::size_t ProcessedCount() const;

private:
    struct Pending;
    static void Store(Pending& pending, std::string_view entry);

    struct Pending {
        std::map<long, std::string> lines;
        std::vector<long> repeated;
        std::vector<std::string> problems;
    };

    mutable std::mutex mutex_;
    std::string folder_;
    bool keepLines_;
    std::map<std::string, Pending> pending_;
    std::vector<StoredUpload> processed_;
};

} // namespace orvek::testserver
