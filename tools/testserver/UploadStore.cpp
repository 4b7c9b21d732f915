#include "tools/testserver/UploadStore.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace orvek::testserver {

namespace {

// "3 5-9 12": numbers in order, runs joined.
void WriteRuns(std::ostream& out, long from, long to) {
    out << ' ' << from;
    if (to > from)
        out << '-' << to;
}

} // namespace

UploadStore::UploadStore(std::string outputFolder, bool keepLines, std::size_t maxLines,
                         std::size_t keepProcessed)
    : folder_(std::move(outputFolder)), keepLines_(keepLines), maxLines_(maxLines),
      keepProcessed_(keepProcessed) {}

std::size_t UploadStore::Begin(const std::string& user) {
    std::lock_guard lock(mutex_);
    const auto it = pending_.find(user);
    if (it == pending_.end())
        return 0;
    const std::size_t left = it->second.lines.size();
    pending_.erase(it);
    return left;
}

std::size_t UploadStore::StoreEntries(const std::string& user,
                                      const std::vector<std::string_view>& entries) {
    std::lock_guard lock(mutex_);
    Pending& pending = pending_[user];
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
    p.lines.emplace_hint(p.lines.end(), line, text);
}

std::string UploadStore::Write(const Pending& p, StoredUpload& done,
                               const std::string& name) const {
    done.Path = folder_ + name + ".txt";
    std::ofstream out(done.Path, std::ios::binary | std::ios::trunc);
    if (!out)
        return "cannot create " + done.Path + ": " + std::strerror(errno);
    // Every line closed by CR LF, as the invoice itself has them.
    for (const auto& [line, text] : p.lines)
        out << text << "\r\n";
    out.flush();
    if (!out)
        return "cannot write " + done.Path + ": " + std::strerror(errno);

    const std::string logPath = folder_ + name + ".log";
    std::ofstream log(logPath, std::ios::trunc);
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
    log.flush();
    if (!log)
        return "cannot write " + logPath + ": " + std::strerror(errno);
    return {};
}

StoredUpload UploadStore::Process(const std::string& user) {
    std::lock_guard lock(mutex_);
    Pending p;
    if (const auto it = pending_.find(user); it != pending_.end()) {
        p = std::move(it->second);
        pending_.erase(it);
    }

    StoredUpload done;
    done.User = user;
    done.LineCount = p.lines.size();
    done.Repeated = p.repeated;
    done.RepeatedCount = p.repeatedCount;
    done.Problems = p.problems;
    if (p.dropped > 0)
        done.Problems.push_back(std::to_string(p.dropped) + " lines past the limit of " +
                                std::to_string(maxLines_) + " were dropped");
    long expected = 0;
    for (const auto& [line, text] : p.lines) {
        if (line > expected) {
            done.MissingCount += static_cast<std::size_t>(line - expected);
            for (long n = expected; n < line && done.Missing.size() < kListedNumbers; ++n)
                done.Missing.push_back(n);
        }
        expected = line + 1;
    }

    ++processedCount_;
    if (!folder_.empty()) {
        char name[64];
        std::snprintf(name, sizeof name, "/upload-%03zu", processedCount_);
        done.WriteError = Write(p, done, name);
    }
    StoredUpload kept = done;
    if (keepLines_) {
        kept.Lines.reserve(p.lines.size());
        for (auto& [line, text] : p.lines)
            kept.Lines.push_back(std::move(text));
    } else if (processed_.size() >= keepProcessed_) {
        processed_.erase(processed_.begin());
    }
    processed_.push_back(std::move(kept));
    return done;
}

std::size_t UploadStore::PendingLines(const std::string& user) const {
    std::lock_guard lock(mutex_);
    const auto it = pending_.find(user);
    return it == pending_.end() ? 0 : it->second.lines.size();
}

std::size_t UploadStore::ProcessedCount() const {
    std::lock_guard lock(mutex_);
    return processedCount_;
}

std::vector<StoredUpload> UploadStore::Processed() const {
    std::lock_guard lock(mutex_);
    return processed_;
}

} // namespace orvek::testserver
