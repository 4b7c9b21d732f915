/*
 * Turns text into integers and builds the text of an error report. Both conversions share one
 * parser that signals failure by its return value; the public functions turn that into
 * EConvertError, the narrower one checking its range last.
 */
#include "platform/Errors.h"

#include <limits>

namespace orvek {

namespace {

bool ParseInteger(const std::string& text, long long& out) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Empty text, a lone sign and a bare "$" or "0x" fail here.
    if (i >= text.size())
        return false;
    unsigned long long value = 0;
    const unsigned long long limit =
        negative ? static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + 1
                 : static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        // Tested before multiplying, so value cannot wrap: at 922337203685477580 with digit 8 the
        // quotient is 922337203685477579 for a positive number, which fails, but
        // 922337203685477580 for a negative one, which passes.
        if (value > (limit - static_cast<unsigned long long>(digit)) /
                        static_cast<unsigned long long>(base))
            return false;
        value =
            value * static_cast<unsigned long long>(base) + static_cast<unsigned long long>(digit);
    }
    // The lowest value's magnitude, 2^63, does not fit long long, so it cannot be cast and then
    // negated.
    if (negative)
        out =
            value == limit ? std::numeric_limits<long long>::min() : -static_cast<long long>(value);
    else
        out = static_cast<long long>(value);
    return true;
}

[[noreturn]] void NotAnInteger(const std::string& text) {
    throw EConvertError("'" + text + "' is not a valid integer value");
}

} // namespace

long long StrToInt64(const std::string& text) {
    long long value = 0;
    if (!ParseInteger(text, value))
        NotAnInteger(text);
    return value;
}

int StrToInt(const std::string& text) {
    const long long value = StrToInt64(text);
    // Hexadecimal is not taken as a bit pattern: "$FFFFFFFF" is 4294967295 and raises, rather than
    // giving -1.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        NotAnInteger(text);
    return static_cast<int>(value);
}

std::string ErrorReportText(const std::exception& error) {
    std::string text = error.what();
    // The cast looks at the object's real type, so a copy sliced to a base class loses this line.
    if (const auto* setting = dynamic_cast<const ESettingError*>(&error))
        text += "\n" + setting->SettingLine();
    return text;
}

} // namespace orvek
