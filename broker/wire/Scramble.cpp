#include "broker/wire/Scramble.h"

#include "platform/Pieces.h"
#include "platform/SecretText.h"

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

std::string ScrambleTextWithRows(std::string_view plain, int fromRow, int toRow) {
    const auto& table = ScrambleTable();
    if (!ValidRow(fromRow) || !ValidRow(toRow))
        return {};
    std::string result;
    result.reserve(plain.size() + 2);
    result += static_cast<char>(kRowBase + fromRow);
    // The scrambled form of a code can be turned back: the translation is wiped once copied.
    std::string body = TranslateChars(plain, table[static_cast<std::size_t>(fromRow)],
                                      table[static_cast<std::size_t>(toRow)]);
    result += body;
    WipeText(body);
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
