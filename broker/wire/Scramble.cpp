#include "broker/wire/Scramble.h"

#include "platform/Pieces.h"

#include <array>
#include <mutex>
#include <random>

namespace orvek {

namespace {

constexpr char kRowBase = ' '; // row r travels as the character r + 32

// Two different rows, uniformly among the 380 ordered pairs, from a generator seeded once from
// the system's entropy source (reseeding from a clock would repeat pairs within a tick).
void DrawRows(int& a, int& b) {
    static std::mutex guard;
    static std::mt19937 generator{std::random_device{}()};
    const std::lock_guard lock(guard);
    a = std::uniform_int_distribution<int>(0, kScrambleRows - 1)(generator);
    b = std::uniform_int_distribution<int>(0, kScrambleRows - 2)(generator);
    if (b >= a)
        ++b;
}

bool ValidRow(int row) {
    return row >= 0 && row < kScrambleRows;
}

} // namespace

// For each row, the place in it of every byte, or kNotInRow: worked out once, so that a
// scramble is a look-up per character.
constexpr unsigned char kNotInRow = 0xFF;
using RowPlaces = std::array<std::array<unsigned char, 256>, kScrambleRows>;

const RowPlaces& PlacesInRows() {
    static const RowPlaces places = [] {
        RowPlaces p;
        const auto& table = ScrambleTable();
        for (std::size_t row = 0; row < p.size(); ++row) {
            p[row].fill(kNotInRow);
            // The first place of a character, as the substitution reads the row.
            for (std::size_t i = table[row].size(); i-- > 0;)
                p[row][static_cast<unsigned char>(table[row][i])] = static_cast<unsigned char>(i);
        }
        return p;
    }();
    return places;
}

std::string ScrambleTextWithRows(std::string_view plain, int fromRow, int toRow) {
    if (!ValidRow(fromRow) || !ValidRow(toRow))
        return {};
    const std::array<unsigned char, 256>& from = PlacesInRows()[static_cast<std::size_t>(fromRow)];
    const std::string_view to = ScrambleTable()[static_cast<std::size_t>(toRow)];
    // Written straight into the result: no other copy of a code's scrambled form is left.
    std::string result;
    result.reserve(plain.size() + 2);
    result += static_cast<char>(kRowBase + fromRow);
    for (const char c : plain) {
        const unsigned char at = from[static_cast<unsigned char>(c)];
        result += at == kNotInRow ? c : to[at];
    }
    result += static_cast<char>(kRowBase + toRow);
    return result;
}

std::string ScrambleText(std::string_view plain) {
    int a = 0;
    int b = 0;
    DrawRows(a, b);
    return ScrambleTextWithRows(plain, a, b);
}

std::optional<std::string> UnscrambleText(std::string_view scrambled) {
    if (scrambled.size() < 2)
        return std::nullopt;
    const int a = scrambled.front() - kRowBase;
    const int b = scrambled.back() - kRowBase;
    if (!ValidRow(a) || !ValidRow(b) || a == b)
        return std::nullopt;
    const auto& table = ScrambleTable();
    return TranslateChars(scrambled.substr(1, scrambled.size() - 2),
                          table[static_cast<std::size_t>(b)], table[static_cast<std::size_t>(a)]);
}

} // namespace orvek
