// Fields of delimited texts and character substitution.

#include "platform/Pieces.h"

#include <gtest/gtest.h>

#include <string>

namespace orvek {
namespace {

TEST(PiecesTest, GetPiece) {
    struct Case {
        const char* text;
        const char* delimiter;
        // Counted from 1; 0 and negative numbers give an empty text.
        int piece;
        const char* expected;
    };
    // Adjoining delimiters enclose an empty field, so "A^^B" has the fields "A", "" and "B". A
    // field past the last is empty as well, and so looks the same as one that is there but blank.
    // An empty delimiter cuts nothing: field 1 is the whole text. A longer delimiter is matched as
    // a unit, so "a::b::c" has "c" as field 3, not 5.
    const Case cases[] = {
        {"A^B^C", "^", 1, "A"},    {"A^B^C", "^", 2, "B"},   {"A^B^C", "^", 3, "C"},
        {"A^B^C", "^", 4, ""},     {"A^^B", "^", 2, ""},     {"A^^B", "^", 3, "B"},
        {"ABC", "^", 1, "ABC"},    {"ABC", "^", 2, ""},      {"A^", "^", 1, "A"},
        {"A^", "^", 2, ""},        {"A^", "^", 3, ""},       {"", "^", 1, ""},
        {"^A", "^", 1, ""},        {"^A", "^", 2, "A"},      {"A^B", "", 1, "A^B"},
        {"A^B", "", 2, ""},        {"1;2,3", ";", 2, "2,3"}, {"1;2,3", ",", 2, "3"},
        {"f(x)", "(", 2, "x)"},    {"A^B", "^", 0, ""},      {"A^B", "^", -1, ""},
        {"a::b::c", "::", 3, "c"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetPiece(c.text, c.delimiter, c.piece), c.expected)
            << "'" << c.text << "' on '" << c.delimiter << "' field " << c.piece;
    EXPECT_EQ(GetPiece("A^B", CaretDelimiter, 2), "B");
    EXPECT_EQ(std::string(CaretDelimiter), "^");
}

TEST(PiecesTest, TranslateChars) {
    struct Case {
        const char* source;
        const char* from;
        const char* to;
        const char* expected;
    };
    // Each character is looked up once by its place in the from-list: "cab" with "abc" to "xyz"
    // gives "zxy". Characters not in the list pass unchanged, which leaves the "-" of "a-b".
    const Case cases[] = {
        {"abc", "ab", "x", "xc"}, // b has no counterpart and is dropped
        {"abc", "abc", "xyz", "xyz"}, {"cab", "abc", "xyz", "zxy"},
        {"aXa", "aa", "12", "1X1"}, // the first occurrence in the from-list counts
        {"", "abc", "xyz", ""},       {"abc", "", "", "abc"},
        {"a-b", "ab", "", "-"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TranslateChars(c.source, c.from, c.to), c.expected) << c.source;
    // Bytes above 127 are characters like any other.
    EXPECT_EQ(TranslateChars("\xE9z", "\xE9", "e"), "ez");
}

} // namespace
} // namespace orvek
