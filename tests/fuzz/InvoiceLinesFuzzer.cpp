// The invoice's lines and the reply's result lines against a plain reference splitter: CR LF, LF
// or CR ends a line, a line break at the very end makes no empty line. The invoice keeps every
// byte but names the line of its first zero byte, where reading it as text would stop; the entry
// texts are the line's index, "^" and the line, also when written over a used buffer.

#include "app/InvoiceLines.h"
#include "platform/Errors.h"
#include "platform/TextList.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr orvek::fuzz::Checker Check{"invoice lines"};

struct Reference {
    std::vector<std::string> lines;
    bool endsWithBreak = true; // also for no bytes at all
};

Reference Split(std::string_view bytes) {
    Reference out;
    std::string line;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n') {
            line += c;
            out.endsWithBreak = false;
            continue;
        }
        out.lines.push_back(line);
        line.clear();
        out.endsWithBreak = true;
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
    }
    if (!out.endsWithBreak)
        out.lines.push_back(line);
    return out;
}

void OutOfBounds(const orvek::app::InvoiceLines& lines, int index) {
    try {
        (void)lines.Line(index);
    } catch (const orvek::EListIndexError& e) {
        Check(e.Message() == "List index out of bounds (" + std::to_string(index) + ")",
              "the index error says", e.Message());
        return;
    }
    Check(false, "a line out of bounds was read:", std::to_string(index));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const Reference all = Split(bytes);

    orvek::app::InvoiceLines lines;
    lines.SetBytes(bytes);
    Check(lines.Bytes() == bytes, "the invoice did not keep its bytes");
    Check(lines.Count() == static_cast<int>(all.lines.size()), "line count",
          std::to_string(lines.Count()) + " for " + std::to_string(all.lines.size()));
    std::string reused = "a used buffer, longer than most lines, that the entry text overwrites";
    for (int i = 0; i < lines.Count(); ++i) {
        const std::string& expected = all.lines[static_cast<std::size_t>(i)];
        Check(lines.Line(i) == expected, "line", std::to_string(i));
        const std::string entry = std::to_string(i) + "^" + expected;
        Check(lines.EntryText(i) == entry, "entry text of line", std::to_string(i));
        lines.WriteEntryText(i, reused);
        Check(reused == entry, "entry text written over a used buffer, line", std::to_string(i));
    }
    OutOfBounds(lines, -1);
    OutOfBounds(lines, lines.Count());
    Check(lines.HeldBytes() >= bytes.size(), "holds less memory than its bytes");

    // Read as text, the invoice ends at its first zero byte: that byte lies in the line after
    // the complete ones before it.
    const std::size_t zero = bytes.find('\0');
    if (zero == std::string::npos) {
        Check(lines.LineWithZeroByte() == -1, "a zero byte where there is none");
    } else {
        const Reference before = Split(std::string_view(bytes).substr(0, zero));
        const int expected = static_cast<int>(before.lines.size()) - (before.endsWithBreak ? 0 : 1);
        Check(lines.LineWithZeroByte() == expected, "the zero byte's line",
              std::to_string(lines.LineWithZeroByte()) + " for " + std::to_string(expected));
    }

    // The broker's result lines follow the same rule, and their text reads back the same.
    orvek::TextList results;
    results.SetText(bytes);
    Check(results.Lines() == all.lines, "result lines differ from the reference");
    orvek::TextList again;
    again.SetText(results.Text());
    Check(again == results, "result lines do not read back from their text");
    return 0;
}
