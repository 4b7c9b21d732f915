#include "tools/testserver/UploadStore.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace orvek::testserver {

UploadStore::UploadStore(std::string outputFolder, bool keepLines)
    : folder_(std::move(outputFolder)), keepLines_(keepLines) {}

void UploadStore::StoreEntry(const std::string& user, std::string_view entry) {
    StoreEntries(user, {entry});
}

void UploadStore::StoreEntries(const std::string& user,
                               const std::vector<std::string_view>& entries) {
    std::lock_guard lock(mutex_);
    Pending& pending = pending_[user];
    for (const std::string_view entry : entries)
        Store(pending, entry);
}

void UploadStore::Store(Pending& p, std::string_view entry) {
    if (entry.empty())
        return;
    const auto caret = entry.find('^');
    const std::string_view number = entry.substr(0, caret);
    if (caret == std::string_view::npos || number.empty() || number.size() > 9 ||
        number.find_first_not_of("0123456789") != std::string_view::npos) {
        p.problems.push_back("entry without a line number: '" + std::string(entry.substr(0, 40)) +
                             "'");
        return;
    }
    long line = 0;
    for (const char digit : number)
        line = line * 10 + (digit - '0');
    const std::string_view text = entry.substr(caret + 1);
    const auto [it, added] = p.lines.try_emplace(line, text);
    if (!added) {
        p.repeated.push_back(line);
        it->second.assign(text);
    }
}

StoredUpload UploadStore::Process(const std::string& user) {
    std::lock_guard lock(mutex_);
    Pending p = std::move(pending_[user]);
    pending_.erase(user);

    StoredUpload done;
    done.User = user;
    done.Repeated = std::move(p.repeated);
    done.Problems = std::move(p.problems);
    long expected = 0;
    for (auto& [line, text] : p.lines) {
        for (; expected < line; ++expected)
            done.Missing.push_back(expected);
        expected = line + 1;
        done.Lines.push_back(std::move(text));
    }

    if (!folder_.empty()) {
        char name[64];
        std::snprintf(name, sizeof name, "/upload-%03zu", processed_.size() + 1);
        done.Path = folder_ + name + ".txt";
        std::ofstream out(done.Path, std::ios::binary | std::ios::trunc);
        for (std::size_t i = 0; i < done.Lines.size(); ++i) {
            if (i > 0)
                out << "\r\n";
            out << done.Lines[i];
        }
        std::ofstream log(folder_ + name + ".log", std::ios::trunc);
        log << "user " << user << ": " << done.Lines.size() << " lines\n";
        log << "missing line numbers:";
        for (const long n : done.Missing)
            log << ' ' << n;
        log << (done.Missing.empty() ? " none\n" : "\n");
        log << "repeated line numbers:";
        for (const long n : done.Repeated)
            log << ' ' << n;
        log << (done.Repeated.empty() ? " none\n" : "\n");
        for (const auto& problem : done.Problems)
            log << problem << '\n';
        if (!out || !log)
            done.Problems.push_back("could not write " + done.Path);
    }
    processed_.push_back(done);
    if (!keepLines_) {
        processed_.back().Lines.clear();
        processed_.back().Lines.shrink_to_fit();
    }
    return done;
}

std::size_t UploadStore::PendingLines(const std::string& user) const {
    std::lock_guard lock(mutex_);
    const auto it = pending_.find(user);
    return it == pending_.end() ? 0 : it->second.lines.size();
}

std::size_t UploadStore::ProcessedCount() const {
    std::lock_guard lock(mutex_);
    return processed_.size();
}

std::vector<StoredUpload> UploadStore::Processed() const {
    std::lock_guard lock(mutex_);
    return processed_;
}

} // namespace orvek::testserver
