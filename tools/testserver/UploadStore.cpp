/*
 * Gathers the numbered lines of each user's upload in memory and turns them into a numbered text
 * file with a log of gaps and repeats beside it. Begin empties a user's pending upload,
 * StoreEntries fills it, and Process takes it away, checks it, writes it and keeps the result. If
 * writing fails the lines go back, so Process can be called again. One mutex guards the user map,
 * one each upload, and one the file numbers and the processed list.
 */
#include "tools/testserver/UploadStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace orvek::testserver {

namespace {

// "3 5-9 12": numbers in order, runs joined.
void WriteRuns(std::ostream& out, long from, long to) {
    // From 5 to 9 gives " 5-9", from 3 to 3 gives " 3".
    out << ' ' << from;
    if (to > from)
        out << '-' << to;
}

// Writes everything and closes the descriptor; false (errno saying why) when it could not.
bool WriteAndClose(int fd, std::string_view bytes) {
    bool ok = true;
    while (ok && !bytes.empty()) {
        // A write may take only part of the bytes; the rest goes out on the next round, and a
        // signal merely repeats the call.
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    ok = ok && ::fsync(fd) == 0;
    // close may change errno, so the reason of an earlier failure is saved across it.
    const int error = errno;
    if (::close(fd) != 0)
        return false;
    errno = error;
    return ok;
}

} // namespace

UploadStore::UploadStore(std::string outputFolder, bool keepLines, std::size_t maxLines,
                         std::size_t keepProcessed)
    : folder_(std::move(outputFolder)), keepLines_(keepLines), maxLines_(maxLines),
      keepProcessed_(keepProcessed) {}

// Finds or creates the user's upload. The map is locked only for the lookup; the shared pointer
// lets the caller go on with the upload under its own mutex, so users do not wait for each other.
std::shared_ptr<UploadStore::UserUpload> UploadStore::Of(const std::string& user) {
    std::lock_guard lock(usersMutex_);
    auto& upload = users_[user];
    if (!upload)
        upload = std::make_shared<UserUpload>();
    return upload;
}

// Returns how many lines of an unprocessed upload were thrown away; its problems and repeat counts
// go with them.
std::size_t UploadStore::Begin(const std::string& user) {
    const auto upload = Of(user);
    std::lock_guard lock(upload->mutex);
    const std::size_t left = upload->pending.lines.size();
    upload->pending = Pending{};
    return left;
}

std::size_t UploadStore::StoreEntries(const std::string& user,
                                      const std::vector<std::string_view>& entries) {
    const auto upload = Of(user);
    std::lock_guard lock(upload->mutex);
    Pending& pending = upload->pending;
    std::size_t dropped = 0;
    for (const std::string_view entry : entries)
        Store(pending, entry, dropped);
    pending.dropped += dropped;
    return dropped;
}
void UploadStore::Store(Pending& p, std::string_view entry, std::size_t& dropped) const {
    if (entry.empty())
        return;
    const auto caret = entry.find('^');
    const std::string_view number = entry.substr(0, caret);
    // At most nine digits are taken, so the number built below cannot overflow a long, even one of
    // 32 bits.
    if (caret == std::string_view::npos || number.empty() || number.size() > 9 ||
        number.find_first_not_of("0123456789") != std::string_view::npos) {
        if (p.problems.size() < kListedProblems)
            p.problems.push_back("entry without a line number: '" +
                                 std::string(entry.substr(0, 40)) + "'");
        return;
    }
    long line = 0;
    for (const char digit : number)
        line = line * 10 + (digit - '0');
    const std::string_view text = entry.substr(caret + 1);
    const auto it = p.lines.find(line);
    // Looked up before the limit is checked, so a repeat is accepted even when the upload is full.
    // The later text wins; the list of repeats is capped while the count goes on.
    if (it != p.lines.end()) {
        if (p.repeated.size() < kListedNumbers)
            p.repeated.push_back(line);
        ++p.repeatedCount;
        it->second.assign(text);
        return;
    }
    if (p.lines.size() >= maxLines_) {
        ++dropped;
        return;
    }
    // The end is the right place when lines come in rising order, which spares the search; a line
    // out of order still lands where it belongs.
    p.lines.emplace_hint(p.lines.end(), line, text);
}

// Creates the next free text file and returns its descriptor, which the caller must close, or -1
// with the error set. The lock keeps two uploads finishing together from taking the same number.
int UploadStore::CreateNext(StoredUpload& done, std::string& name, std::string& error) {
    std::lock_guard lock(processedMutex_);
    if (lastNumber_ < 0) {
        // Numbers go on after the highest file of an earlier run.
        lastNumber_ = 0;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string file = it->path().filename().string();
            long number = 0;
            int used = 0;
            // The whole name must match: "upload-007.txt" gives 7 with all 14 characters used,
            // while "upload-007.txt.bak" stops at 14 of 18 and is passed over. Log files count
            // too.
            if (std::sscanf(file.c_str(), "upload-%ld.%*[a-z]%n", &number, &used) == 1 &&
                used == static_cast<int>(file.size()))
                lastNumber_ = std::max(lastNumber_, number);
        }
    }
    for (int attempt = 0; attempt < 1000; ++attempt) {
        char text[64];
        std::snprintf(text, sizeof text, "/upload-%03ld", ++lastNumber_);
        name = text;
        done.Path = folder_ + name + ".txt";
        // A file that exists is never opened for writing: it is another run's upload.
        const int fd = ::open(done.Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // Only a taken number is worth another try; any other error would meet the next name as
        // well.
        if (fd >= 0 || errno != EEXIST) {
            if (fd < 0)
                error = "cannot create " + done.Path + ": " + std::strerror(errno);
            return fd;
        }
    }
    error = "cannot create " + done.Path + ": every number up to it is taken";
    return -1;
}

// Writes the text file, then its log under the same number; returns an empty string on success.
// MissingCount and Problems must already be filled in, since the log is made from them.
std::string UploadStore::Write(const Pending& p, StoredUpload& done) {
    std::string name;
    std::string error;
    const int fd = CreateNext(done, name, error);
    if (fd < 0)
        return error;
    // Every line closed by CR LF, as the invoice itself has them.
    std::string bytes;
    for (const auto& [line, text] : p.lines) {
        bytes += text;
        bytes += "\r\n";
    }
    if (!WriteAndClose(fd, bytes)) {
        error = "cannot write " + done.Path + ": " + std::strerror(errno);
        // What was written of it is no upload: no file is left to be taken for one.
        ::unlink(done.Path.c_str());
        return error;
    }

    std::ostringstream log;
    log << "user " << done.User << ": " << p.lines.size() << " lines\n";
    log << "missing line numbers:";
    long expected = 0;
    for (const auto& [line, text] : p.lines) {
        if (line > expected)
            WriteRuns(log, expected, line - 1);
        expected = line + 1;
    }
    log << (done.MissingCount == 0 ? " none\n" : "\n");
    log << "repeated line numbers:";
    for (const long n : p.repeated)
        log << ' ' << n;
    if (p.repeatedCount > p.repeated.size())
        log << " and " << p.repeatedCount - p.repeated.size() << " more";
    log << (p.repeatedCount == 0 ? " none\n" : "\n");
    for (const auto& problem : done.Problems)
        log << problem << '\n';
    const std::string logPath = folder_ + name + ".log";
    const int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (logFd < 0 || !WriteAndClose(logFd, log.str()))
        return "cannot write " + logPath + ": " + std::strerror(errno);
    return {};
}

StoredUpload UploadStore::Process(const std::string& user) {
    const auto upload = Of(user);
    Pending p;
    {
        std::lock_guard lock(upload->mutex);
        // Taken out whole under the lock, so a new upload of the same user can begin while this
        // one is written.
        p = std::move(upload->pending);
        upload->pending = Pending{};
    }

    StoredUpload done;
    done.User = user;
    done.LineCount = p.lines.size();
    done.Repeated = p.repeated;
    done.RepeatedCount = p.repeatedCount;
    done.Problems = p.problems;
    // Added to the result only, not to p, so lines given back after a failed write do not bring
    // the note twice.
    if (p.dropped > 0)
        done.Problems.push_back(std::to_string(p.dropped) + " lines past the limit of " +
                                std::to_string(maxLines_) + " were dropped");
    long expected = 0;
    for (const auto& [line, text] : p.lines) {
        if (line > expected) {
            done.MissingCount += static_cast<std::size_t>(line - expected);
            // The count covers the whole gap while the list stops at its cap, so a huge jump in
            // line numbers costs few steps.
            for (long n = expected; n < line && done.Missing.size() < kListedNumbers; ++n)
                done.Missing.push_back(n);
        }
        expected = line + 1;
    }

    // Written with no lock held: other users' uploads go on meanwhile.
    if (!folder_.empty())
        done.WriteError = Write(p, done);
    if (!done.WriteError.empty()) {
        // The lines go back to the upload unless a new one has begun meanwhile.
        std::lock_guard lock(upload->mutex);
        if (upload->pending.lines.empty() && upload->pending.problems.empty())
            upload->pending = std::move(p);
        return done;
    }

    // Only the stored copy gets the lines; the returned one has the figures without them. The
    // texts can be moved out of p, as nothing gives them back after this point.
    StoredUpload kept = done;
    if (keepLines_) {
        kept.Lines.reserve(p.lines.size());
        for (auto& [line, text] : p.lines)
            kept.Lines.push_back(std::move(text));
    }
    std::lock_guard lock(processedMutex_);
    // Counts on even when the oldest results are dropped from the list, so it may exceed what
    // Processed returns.
    ++processedCount_;
    if (!keepLines_ && processed_.size() >= keepProcessed_)
        processed_.erase(processed_.begin());
    processed_.push_back(std::move(kept));
    return done;
}

// Looks the user up without Of, so that asking about an unknown one adds no entry. The map's lock
// is released before the upload's is taken.
std::size_t UploadStore::PendingLines(const std::string& user) const {
    std::shared_ptr<UserUpload> upload;
    {
        std::lock_guard lock(usersMutex_);
        const auto it = users_.find(user);
        if (it == users_.end())
            return 0;
        upload = it->second;
    }
    std::lock_guard lock(upload->mutex);
    return upload->pending.lines.size();
}

std::size_t UploadStore::ProcessedCount() const {
    std::lock_guard lock(processedMutex_);
    return processedCount_;
}

// Returns a copy made under the lock, in the order the uploads finished, which may differ from
// that of their file numbers.
std::vector<StoredUpload> UploadStore::Processed() const {
    std::lock_guard lock(processedMutex_);
    return processed_;
}

} // namespace orvek::testserver
