/*
 * Checks the upload calls of one link against their expected order and adds a text for each
 * departure to the caller's list. Classify tells which of Opening, Batch or Processing fits a
 * call. The context-step flag set by NoteOtherCall holds for one call only, as whichever of the
 * three comes next uses it up. Opened decides whether the batches and the processing after it are
 * accepted, and starts the batch count afresh.
 */
#include "tools/testserver/UploadPattern.h"

#include <functional>
#include <string_view>

namespace orvek::testserver {

namespace {

constexpr std::size_t kResetEntries = 1003;
constexpr const char* kLastSlot = "1000";

// Full means that "1000" holds a value; the number of entries does not tell, since a reset list
// has all 1003 of them however few lines it carries.
bool IsFull(const UploadPattern::Entries& entries) {
    for (const auto& [subscript, value] : entries)
        if (subscript == kLastSlot && !EntryValue(value).empty())
            return true;
    return false;
}

bool IsReset(const UploadPattern::Entries& entries) {
    if (entries.size() != kResetEntries)
        return false;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].first != std::to_string(i))
            return false;
    return true;
}

// Lets a resent batch be recognised without keeping its entries: the same entries in the same
// order give the same number within one run.
std::size_t Fingerprint(const UploadPattern::Entries& entries) {
    std::size_t h = entries.size();
    for (const auto& [subscript, value] : entries) {
        h = h * 1000003u ^ std::hash<std::string_view>{}(subscript);
        h = h * 1000003u ^ std::hash<std::string_view>{}(value);
    }
    return h;
}

} // namespace

UploadPattern::Call UploadPattern::Classify(const Entries& entries) {
    // The first entry alone decides; an empty list counts as a batch.
    if (!entries.empty() && entries[0].first == "0") {
        const std::string first = EntryValue(entries[0].second);
        if (first == "KEY")
            return Call::Opening;
        if (first == "******")
            return Call::Processing;
    }
    return Call::Batch;
}

void UploadPattern::NoteOtherCall(bool uploadContextStep) {
    contextStep_ = uploadContextStep;
}

void UploadPattern::Opening(std::vector<std::string>& violations) {
    if (!contextStep_)
        violations.push_back("the opening call comes without its context step");
    contextStep_ = false;
}

void UploadPattern::Opened(bool allowed) {
    open_ = allowed;
    batches_ = 0;
    lastBatch_ = 0;
}

bool UploadPattern::Batch(const Entries& entries, std::vector<std::string>& violations) {
    const bool contextStep = contextStep_;
    // Cleared before the open check, so a batch that is turned away uses up its context step too.
    contextStep_ = false;
    if (!open_) {
        violations.push_back("invoice lines before an accepted \"KEY\" call; they are not kept");
        return false;
    }
    const std::size_t fingerprint = Fingerprint(entries);
    // After Opened lastBatch_ is 0 with no batch behind it, so the count must be checked as well.
    const bool repeated = batches_ > 0 && fingerprint == lastBatch_;
    const std::size_t number = ++batches_;
    lastBatch_ = fingerprint;
    const std::string name = "batch " + std::to_string(number);
    // The line after a failed batch goes alone under "1000".
    const bool alone = entries.size() == 1 && entries[0].first == kLastSlot;
    if (number > 1 && !alone && !repeated && !IsReset(entries))
        violations.push_back(name + " carries " + std::to_string(entries.size()) +
                             " entries, not the list reset to \"0\" to \"1002\"");
    if (IsFull(entries)) {
        if (!contextStep && !repeated)
            violations.push_back(name + " is full and comes without its context step");
    } else if (contextStep) {
        violations.push_back(name + " is the last batch and follows a context step");
    }
    // A batch out of pattern is still kept; only a missing opening makes its lines unwanted.
    return true;
}

bool UploadPattern::Processing(const Entries& entries, std::vector<std::string>& violations) {
    contextStep_ = false;
    std::size_t data = 0;
    // Entry 0 is the "******" itself, so data is counted from entry 1.
    for (std::size_t i = 1; i < entries.size(); ++i)
        data += EntryValue(entries[i].second).empty() ? 0 : 1;
    if (data > 0)
        violations.push_back("the \"******\" call carries data entries (" + std::to_string(data) +
                             "); they are not kept");
    if (!open_) {
        violations.push_back("processing asked for before an accepted \"KEY\" call");
        return false;
    }
    // A second processing call needs a new opening, unless ProcessingFailed opens the upload
    // again.
    open_ = false;
    return true;
}

} // namespace orvek::testserver
