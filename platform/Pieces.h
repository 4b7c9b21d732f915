#pragma once
// Fields of delimited texts (server replies, stored settings, server list entries) and character
// substitution.

#include <string>
#include <string_view>

namespace orvek {

// The delimiter of server replies and of several settings.
inline constexpr char CaretDelimiter[] = "^";

// Field `piece` (from 1) of the text cut at the delimiter. A text without the delimiter is its
// own field 1; fields past the last, and every field below 1, are empty. An empty delimiter is
// never found.
std::string GetPiece(std::string_view text, std::string_view delimiter, int piece);

// Each character of the source found at position p of `from` becomes the character at position
// p of `to`, or is dropped when `to` is shorter; characters not in `from` are copied.
std::string TranslateChars(std::string_view source, std::string_view from, std::string_view to);

} // namespace orvek
