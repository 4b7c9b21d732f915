/*
 * Two independent text helpers that keep no state: one steps from delimiter to delimiter up to a
 * numbered field, the other maps bytes through a table built anew on each call.
 */
#include "platform/Pieces.h"

#include <array>

namespace orvek {

std::string GetPiece(std::string_view text, std::string_view delimiter, int piece) {
    if (piece < 1)
        return {};
    if (delimiter.empty())
        return piece == 1 ? std::string(text) : std::string();
    std::size_t start = 0;
    // Each turn skips one delimiter: for field 3 of "a^b^c", start goes from 0 to 2 to 4. Running
    // out of delimiters means the field does not exist.
    for (int field = 1; field < piece; ++field) {
        const std::size_t at = text.find(delimiter, start);
        if (at == std::string_view::npos)
            return {};
        start = at + delimiter.size();
    }
    const std::size_t end = text.find(delimiter, start);
    return std::string(
        text.substr(start, end == std::string_view::npos ? text.size() - start : end - start));
}

std::string TranslateChars(std::string_view source, std::string_view from, std::string_view to) {
    // Position in `from` of each byte's first occurrence, from 1; 0 when absent.
    std::array<std::size_t, 256> position{};
    // Going backwards lets the first occurrence write last: with `from` "aba" the entry of 'a'
    // ends as 1, not 3.
    for (std::size_t i = from.size(); i-- > 0;)
        position[static_cast<unsigned char>(from[i])] = i + 1;
    std::string result;
    result.reserve(source.size());
    for (const char c : source) {
        const std::size_t p = position[static_cast<unsigned char>(c)];
        if (p == 0)
            result += c;
        else if (p <= to.size())
            result += to[p - 1];
        // else: no counterpart in `to`, the character is dropped
    }
    return result;
}

} // namespace orvek
