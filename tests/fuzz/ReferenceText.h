#pragma once
// Plain references that several fuzz targets compare the program's readers with: the fields of
// a delimited text, and a text read as an integer.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace orvek::fuzz {

// Every field of the text: the stretches between non-overlapping occurrences of the delimiter,
// found from the left. An empty delimiter never occurs.
inline std::vector<std::string> Fields(const std::string& text, const std::string& delimiter) {
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < text.size();) {
        if (!delimiter.empty() && text.compare(i, delimiter.size(), delimiter) == 0) {
            fields.emplace_back();
            i += delimiter.size();
        } else {
            fields.back() += text[i++];
        }
    }
    return fields;
}

// Field n, from 1; empty past the last and below 1.
inline std::string Field(const std::string& text, const std::string& delimiter, int n) {
    const std::vector<std::string> fields = Fields(text, delimiter);
    return n >= 1 && static_cast<std::size_t>(n) <= fields.size()
               ? fields[static_cast<std::size_t>(n) - 1]
               : std::string();
}

// An optional sign, then decimal digits, or hexadecimal ones after "$" or "0x"; nothing else,
// and within int.
inline std::optional<int> Integer(const std::string& text) {
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        ++i;
    int base = 10;
    if (text.compare(i, 1, "$") == 0) {
        base = 16;
        i += 1;
    } else if (text.compare(i, 2, "0x") == 0 || text.compare(i, 2, "0X") == 0) {
        base = 16;
        i += 2;
    }
    if (i == text.size())
        return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9'                 ? c - '0'
                          : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                               : -1;
        if (digit < 0)
            return std::nullopt;
        value = value * base + digit;
        if (value > std::int64_t{1} << 32)
            return std::nullopt;
    }
    value = negative ? -value : value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

} // namespace orvek::fuzz
