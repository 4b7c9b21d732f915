// The scramble table's shape, scrambling and its reversal, and the draw of the two rows.

#include "broker/wire/Scramble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace orvek {
namespace {

TEST(ScrambleTest, EveryRowArrangesTheSamePrintableCharacters) {
    std::string expected;
    for (int c = 32; c <= 126; ++c)
        if (c != kScrambleLeftOut)
            expected += static_cast<char>(c);
    std::set<std::string_view> distinct;
    for (const std::string_view row : ScrambleTable()) {
        ASSERT_EQ(row.size(), static_cast<std::size_t>(kScrambleRowLength));
        std::string sorted(row);
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, expected);
        distinct.insert(row);
    }
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kScrambleRows));
}

TEST(ScrambleTest, SubstitutesFromRowAToRowB) {
    const auto& table = ScrambleTable();
    const std::string plain = std::string(1, table[3][0]) + table[3][93] + table[3][40];
    const std::string scrambled = ScrambleTextWithRows(plain, 3, 17);
    EXPECT_EQ(scrambled, std::string("#") + table[17][0] + table[17][93] + table[17][40] + "1");
}

TEST(ScrambleTest, ShapeAndRoundTrip) {
    // The caret and bytes outside space to tilde are in no row and pass unchanged.
    const std::string plain = "ABC;xyz 123~!^\t\x01\xE9\x7F\x80";
    std::set<std::string> results;
    for (int i = 0; i < 200; ++i) {
        const std::string s = ScrambleText(plain);
        ASSERT_EQ(s.size(), plain.size() + 2);
        EXPECT_GE(s.front(), ' ');
        EXPECT_LE(s.front(), '3');
        EXPECT_GE(s.back(), ' ');
        EXPECT_LE(s.back(), '3');
        EXPECT_NE(s.front(), s.back());
        EXPECT_EQ(s.substr(14, 6), plain.substr(13, 6));
        EXPECT_EQ(UnscrambleText(s), plain);
        results.insert(s);
    }
    EXPECT_GT(results.size(), 100u);

    const std::string empty = ScrambleText("");
    ASSERT_EQ(empty.size(), 2u);
    EXPECT_NE(empty[0], empty[1]);
    EXPECT_EQ(UnscrambleText(empty), "");
}

TEST(ScrambleTest, EveryPairOfDifferentRowsIsDrawnAndNoOther) {
    // 20,000 draws over 380 pairs: about 53 each; a pair missing would mean a skewed draw.
    int pairs[kScrambleRows][kScrambleRows] = {};
    int firstRow[kScrambleRows] = {};
    constexpr int kDraws = 20000;
    for (int i = 0; i < kDraws; ++i) {
        const std::string s = ScrambleText("x");
        const int a = s.front() - ' ';
        const int b = s.back() - ' ';
        ASSERT_NE(a, b);
        ASSERT_TRUE(a >= 0 && a < kScrambleRows && b >= 0 && b < kScrambleRows) << s;
        ++pairs[a][b];
        ++firstRow[a];
    }
    for (int a = 0; a < kScrambleRows; ++a) {
        // Expected 1000 with a spread of about 31: far outside only when the draw is skewed.
        EXPECT_GT(firstRow[a], 800) << a;
        EXPECT_LT(firstRow[a], 1200) << a;
        for (int b = 0; b < kScrambleRows; ++b) {
            if (a != b) {
                EXPECT_GT(pairs[a][b], 0) << a << "," << b;
            }
        }
    }
}

TEST(ScrambleTest, UnscrambleRefusesWhatIsNotScrambled) {
    for (const char* text : {"", "!", "  ", "4ab!", "!ab4",
                             "\x1F"
                             "ab!"})
        EXPECT_EQ(UnscrambleText(text), std::nullopt) << text;
}

} // namespace
} // namespace orvek
