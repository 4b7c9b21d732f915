#pragma once
// Scrambling of codes (access and verify codes, context names) before they are sent. The
// server holds the same table and reverses the substitution.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace orvek {

inline constexpr int kScrambleRows = 20;
inline constexpr int kScrambleRowLength = 94;
// The one printable character that no row holds; it passes through scrambling unchanged. It is
// the caret, so a scrambled text holds a caret only where the plain text did and can be joined
// with others on carets.
inline constexpr char kScrambleLeftOut = '^';

// The twenty rows, each an arrangement of the same 94 printable characters.
const std::array<std::string_view, kScrambleRows>& ScrambleTable();

// The row characters (code row + 32) around the plain text substituted from row a to row b; two
// different rows drawn at random.
std::string ScrambleText(std::string_view plain);
// The same with the rows given (0 to 19 each), for the server and for tests.
std::string ScrambleTextWithRows(std::string_view plain, int fromRow, int toRow);
// The plain text back from a scrambled one; nothing when the text is not one (shorter than two
// characters, or a row character outside space to "3", or the same row twice).
std::optional<std::string> UnscrambleText(std::string_view scrambled);

} // namespace orvek
