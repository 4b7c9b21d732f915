/*
 * Changes case, compares and converts Windows-1252 text one character at a time. The whole-text
 * functions are loops over the single-character ones: comparison folds through UpperChar, and the
 * conversions to and from UTF-8 share one table for the bytes 0x80 to 0x9F, read forwards by index
 * and backwards by search. Nothing here keeps state or depends on the system's locale.
 */
#include "platform/Text.h"

#include <array>
#include <cstdint>

namespace orvek {

namespace {

// Unicode code points of 0x80..0x9F in Windows-1252; the five undefined bytes keep their value.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Plain char may be signed, in which case 0xE9 would be negative and fail the range checks and
// table offsets below.
std::uint8_t Byte(char c) {
    return static_cast<std::uint8_t>(c);
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // The top 4 bits go into the lead byte and 6 into each following one: 0x20AC becomes E2 82
        // AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

char FromCodePoint(char32_t cp) {
    // Here code point and byte are the same number. 0x80 to 0x9F must go through the table
    // instead: 0x20AC is found at index 0 and gives byte 0x80.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<char>(cp);
    for (std::size_t i = 0; i < kHigh.size(); ++i)
        if (kHigh[i] == cp)
            return static_cast<char>(0x80 + i);
    return '?';
}

} // namespace

char UpperChar(char c) {
    const std::uint8_t b = Byte(c);
    if (b >= 'a' && b <= 'z')
        return static_cast<char>(b - 32);
    // Accented capitals lie 32 below their small letters, as in ASCII. 0xF7 is the division sign,
    // which would otherwise turn into the multiplication sign 0xD7.
    if (b >= 0xE0 && b <= 0xFE && b != 0xF7)
        return static_cast<char>(b - 32);
    // These pairs lie outside that pattern: three are 16 apart, and the capital of 0xFF is 0x9F,
    // because 0xDF is the sharp s, which has no capital here and stays as it is.
    switch (b) {
    case 0x9A:
        return static_cast<char>(0x8A);
    case 0x9C:
        return static_cast<char>(0x8C);
    case 0x9E:
        return static_cast<char>(0x8E);
    case 0xFF:
        return static_cast<char>(0x9F);
    default:
        return c;
    }
}

char LowerChar(char c) {
    const std::uint8_t b = Byte(c);
    if (b >= 'A' && b <= 'Z')
        return static_cast<char>(b + 32);
    // The mirror of UpperChar, leaving out the multiplication sign 0xD7. The two must stay in
    // step, or a text changed to one case and back would differ.
    if (b >= 0xC0 && b <= 0xDE && b != 0xD7)
        return static_cast<char>(b + 32);
    switch (b) {
    case 0x8A:
        return static_cast<char>(0x9A);
    case 0x8C:
        return static_cast<char>(0x9C);
    case 0x8E:
        return static_cast<char>(0x9E);
    case 0x9F:
        return static_cast<char>(0xFF);
    default:
        return c;
    }
}

std::string UpperCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = UpperChar(c);
    return out;
}

std::string LowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = LowerChar(c);
    return out;
}

// The sign comes from the first pair of bytes that differ after folding: "abc" against "ABD" gives
// 'C' - 'D', or -1. Folding upwards also fixes the order: '_' (0x5F) sorts after every ASCII
// letter, where folding to lower case would put it before them.
int CompareText(std::string_view a, std::string_view b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    // Equal bytes fold alike: only the texts from their first different byte on are folded.
    std::size_t i = 0;
    while (i < n && a[i] == b[i])
        ++i;
    for (; i < n; ++i) {
        const int x = Byte(UpperChar(a[i]));
        const int y = Byte(UpperChar(b[i]));
        if (x != y)
            return x - y;
    }
    // One text is the start of the other, apart from case, so the shorter one sorts first.
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool SameText(std::string_view a, std::string_view b) {
    // Names are nearly always asked for in the case they are stored with: the plain comparison
    // settles those without folding each letter.
    return a.size() == b.size() && (a == b || CompareText(a, b) == 0);
}

std::string Cp1252ToUtf8(std::string_view text) {
    std::string out;
    // Only a lower bound, since bytes from 0x80 up take two or three bytes in UTF-8.
    out.reserve(text.size());
    for (char c : text) {
        const std::uint8_t b = Byte(c);
        if (b >= 0x80 && b < 0xA0)
            AppendUtf8(out, kHigh[b - 0x80]);
        else
            AppendUtf8(out, b);
    }
    return out;
}

std::string Utf8ToCp1252(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::uint8_t b = Byte(text[i]);
        char32_t cp;
        std::size_t len;
        if (b < 0x80) {
            cp = b;
            len = 1;
        } else if ((b & 0xE0) == 0xC0) {
            // The mask drops the length marker and keeps the payload bits. For C3 A9 this leaves
            // 3, and the loop below adds 0x29 to make 0xE9.
            cp = b & 0x1F;
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            len = 4;
        } else {
            // A following byte without its lead, or a byte from 0xF8 up, cannot start a character.
            out += '?';
            ++i;
            continue;
        }
        // Checked first, so that the loop below cannot read past the end.
        if (i + len > text.size()) {
            out += '?';
            break;
        }
        bool ok = true;
        for (std::size_t k = 1; k < len; ++k) {
            const std::uint8_t cont = Byte(text[i + k]);
            if ((cont & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (cont & 0x3F);
        }
        if (!ok) {
            out += '?';
            // Only the lead byte is skipped, so that the byte that broke the sequence is read
            // afresh: C3 41 gives "?A".
            ++i;
            continue;
        }
        out += FromCodePoint(cp);
        i += len;
    }
    return out;
}

} // namespace orvek
