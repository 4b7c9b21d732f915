/*
 * Pins down the text helpers: case changes and comparison on single bytes, conversion between code
 * page 1252 and UTF-8, line lists and strict integer parsing. For the two error types the message
 * is checked as well as the type.
 */
#include "platform/Text.h"
#include "platform/Errors.h"
#include "platform/TextList.h"

#include <gtest/gtest.h>

using namespace orvek;

TEST(Text, CaseChangesAreBytewiseAndKeepTheLength) {
    // The distance between the cases varies: E9 becomes C9, but FF becomes 9F. F7 is the division
    // sign and has no other case.
    const std::string mixed = "ab\xE9\xFF\xF7z9";
    EXPECT_EQ(UpperCase(mixed), "AB\xC9\x9F\xF7Z9");
    EXPECT_EQ(LowerCase(UpperCase(mixed)), mixed);
    EXPECT_TRUE(SameText("rtq349av", "RTQ349AV"));
    EXPECT_FALSE(SameText("abc", "abcd"));
    EXPECT_LT(CompareText("abc", "ABD"), 0);
}

TEST(Text, Cp1252RoundTripsEveryByte) {
    std::string all;
    // This includes 81, 8D, 8F, 90 and 9D, to which the code page assigns no character; they must
    // survive the round trip too.
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
    EXPECT_EQ(Cp1252ToUtf8("\x80"), "\xE2\x82\xAC"); // euro sign
    EXPECT_EQ(Utf8ToCp1252("\xE4\xB8\xAD"), "?");    // not in the code page
}

TEST(TextList, ReadingPastTheEndRaisesTheListIndexError) {
    TextList list{"a"};
    EXPECT_EQ(list[0], "a");
    EXPECT_THROW(list[1], EListIndexError);
    EXPECT_THROW(list[-1], EListIndexError);
    try {
        (void)list[3];
    } catch (const EListIndexError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (3)");
    }
}

TEST(TextList, SetTextCutsAtEveryKindOfLineBreak) {
    TextList list;
    // "\r\n" counts as one break, and the break at the end starts no fifth line. Text() ends each
    // line with "\r\n", whichever break was read.
    list.SetText("a\r\nb\nc\rd\r\n");
    EXPECT_EQ(list, (TextList{"a", "b", "c", "d"}));
    EXPECT_EQ(list.Text(), "a\r\nb\r\nc\r\nd\r\n");
    list.SetText("\r\n\r\nx");
    EXPECT_EQ(list, (TextList{"", "", "x"}));
}

TEST(StrToInt, AcceptsWhatTheOriginalConversionAcceptedAndNothingElse) {
    struct Case {
        const char* text;
        long long value;
    };
    for (const Case& c : {Case{"9200", 9200}, Case{"-7", -7}, Case{"+3", 3}, Case{"$1F", 31},
                          Case{"0x10", 16}, Case{"2147483647", 2147483647}}) {
        EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
    }
    // Blanks around the number are refused, and so is a prefix or sign without digits. 2147483648
    // is one above the largest 32-bit value, which the cases above accept.
    for (const char* bad : {"", " 1", "1 ", "12a", "abc", "-", "2147483648", "$"}) {
        EXPECT_THROW(StrToInt(bad), EConvertError) << bad;
    }
    try {
        StrToInt("abc");
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
    }
}
