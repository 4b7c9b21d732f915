#pragma once
// The order in which the upload sends its calls on one link, and every departure from it:
//
//   "HVN CREATE CONTEXT" (the context step), "ZRM UPLOAD" "0" = "KEY"      the opening
//   context step, "ZRM UPLOAD" "0".."1000" = lines                        each full batch
//   "ZRM UPLOAD" with the lines left, no context step before it            the last batch
//   "ZRM UPLOAD" "0" = "******"                                           processing
//
// After a batch the client resets its list to 1003 empty entries, so every batch after the
// first carries "0" to "1002" in order. A full batch that failed is sent once more without a
// context step, and the line after it alone under "1000"; both are within the pattern.

#include "tools/testserver/WireParser.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace orvek::testserver {

class UploadPattern {
public:
    using Entries = std::vector<std::pair<std::string, std::string>>;
    enum class Call { Opening, Batch, Processing };
    static Call Classify(const Entries& entries);

    // Every call on the link other than "ZRM UPLOAD": whether it was the upload's context step.
    void NoteOtherCall(bool uploadContextStep);

    void Opening(std::vector<std::string>& violations);
    // The answer to the opening call: whether the upload may go on.
    void Opened(bool allowed);
    // A batch of lines; false when its lines must not be kept.
    bool Batch(const Entries& entries, std::vector<std::string>& violations);
    // The processing call; false when there is no upload to process.
    bool Processing(const Entries& entries, std::vector<std::string>& violations);
    // Processing failed on the server's side: the upload stays open to be processed again.
    void ProcessingFailed() { open_ = true; }

private:
    bool contextStep_ = false; // the call just before was the context step
    bool open_ = false;        // an opening call was answered "1"
    std::size_t batches_ = 0;  // batches since the opening
    std::size_t lastBatch_ = 0;
};

} // namespace orvek::testserver
