#pragma once
// One user's whole upload as the client's requests carry it, built ahead so that several uploads
// can go out at once from threads of their own (the client's transport serves one thread), and
// the file the stand-in server must write from it.
//
//   opening:     context step, "0" = "KEY"
//   full batch:  context step, lines under "0" to "1000" ("1001", "1002" empty)
//   last batch:  the lines left, the rest of "0" to "1002" empty, no context step
//   processing:  "0" = "******"

#include "broker/params/Params.h"
#include "broker/wire/Request.h"
#include "broker/wire/Scramble.h"

#include <string>
#include <vector>

namespace orvek::test {

// The request frames, "{HVN}" included, in the order they go (for a number of lines that is
// not a multiple of 1001, so that a last batch follows the full ones).
inline std::vector<std::string> UploadRequests(const std::vector<std::string>& lines) {
    constexpr std::size_t kSlots = 1001;
    constexpr std::size_t kEntries = 1003;
    const auto frame = [](const char* procedure, const TParams& params) {
        return "{HVN}" + BuildRequest(procedure, "0", &params);
    };
    TParams context;
    context[0].Kind = pkLiteral;
    context[0].Value = ScrambleText("ZRM GUI UPLOAD");
    const std::string contextStep = frame("HVN CREATE CONTEXT", context);
    const auto single = [&frame](const char* value) {
        TParams params;
        params[0].Kind = pkList;
        params[0].Mult["0"] = value;
        return frame("ZRM UPLOAD", params);
    };

    std::vector<std::string> frames = {contextStep, single("KEY")};
    for (std::size_t first = 0; first < lines.size(); first += kSlots) {
        const bool full = lines.size() - first >= kSlots;
        TParams batch;
        batch[0].Kind = pkList;
        for (std::size_t slot = 0; slot < kEntries; ++slot) {
            const std::size_t line = first + slot;
            batch[0].Mult[std::to_string(slot)] = slot < kSlots && line < lines.size()
                                                      ? std::to_string(line) + "^" + lines[line]
                                                      : std::string();
        }
        if (full)
            frames.push_back(contextStep);
        frames.push_back(frame("ZRM UPLOAD", batch));
    }
    frames.push_back(single("******"));
    return frames;
}

// The output file: every line closed by CR LF.
inline std::string StoredFile(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const auto& line : lines)
        bytes += line + "\r\n";
    return bytes;
}

} // namespace orvek::test
