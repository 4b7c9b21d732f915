// kestrane-upload --history: the history's rows printed as tab-separated lines.

#include "app/UploadHistory.h"

#include <QStringList>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace orvek::app {

namespace {

// Doubling the backslash keeps the output reversible: a real tab comes out as \t, while a
// backslash followed by the letter t comes out as \\t, so the two can be told apart.
std::string Escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

// The notify callback doubles as the failure signal: a line said while the history opens sets
// `failed`, and the function returns 1 before the header is printed. A history that is not open
// and said nothing yields no rows, so the header line stands alone and the status is 0.
int PrintUploadHistory(const std::string& path, std::ostream& out, std::ostream& err) {
    bool failed = false;
    const UploadHistory history(
        path,
        [&](const std::string& line) {
            failed = true;
            err << "kestrane-upload: " << line << "\n";
        },
        UploadHistory::Mode::ReadOnly);
    if (failed)
        return 1;
    const std::vector<std::string> names = HistoryColumnNames();
    for (std::size_t i = 0; i < names.size(); ++i)
        out << (i ? "\t" : "") << names[i];
    out << "\n";
    for (const QStringList& row : history.RowTexts()) {
        for (qsizetype i = 0; i < row.size(); ++i)
            out << (i ? "\t" : "") << Escaped(row[i].toStdString());
        out << "\n";
    }
    out.flush();
    return 0;
}

} // namespace orvek::app
