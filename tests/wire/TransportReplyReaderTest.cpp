// The reply reader alone: bytes fed in pieces of every size, counts that are themselves the
// end byte, bytes past the end mark and the size cap.

#include "broker/wire/ReplyReader.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace orvek {
namespace {

using namespace std::string_literals;

// One row of the table. The bytes are a count byte and that many bytes, the same again, then the
// data and the end byte 4; the other strings are what the reader must make of them. They are
// std::string and not const char* because counts and data may hold zero bytes.
struct ReplyCase {
    const char* name;
    std::string bytes;
    std::string first;
    std::string second;
    std::string data;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReplyCase. A failing case is then shown by its name and not as a dump of the object.
void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplyReaderCases : public ::testing::TestWithParam<ReplyCase> {};

// Every case is fed whole, byte by byte and in pieces of three: the result must not depend on
// how the bytes arrive.
TEST_P(ReplyReaderCases, ReadsTheSameInAnyPieces) {
    const ReplyCase& c = GetParam();
    // The first size hands over the whole reply in one call; the others cut it inside segments and
    // between a count and its text.
    for (const std::size_t piece : {c.bytes.size(), std::size_t{1}, std::size_t{3}}) {
        ReplyReader reader(1024);
        std::size_t taken = 0;
        // The last piece may be short, as substr stops at the end: the four bytes of "One" go in
        // as three and one.
        for (std::size_t pos = 0; pos < c.bytes.size() && !reader.Done(); pos += piece)
            taken += reader.Feed(std::string_view(c.bytes).substr(pos, piece));
        // An assertion, since the checks below mean nothing on an unfinished reply.
        ASSERT_TRUE(reader.Done()) << "piece " << piece;
        // Bytes that never show in the data are counted as well: "DataEndsAtItsFirstByteZero"
        // takes all 11 bytes though its data is just "ab".
        EXPECT_EQ(taken, c.bytes.size());
        EXPECT_EQ(reader.FirstSegment(), c.first);
        EXPECT_EQ(reader.SecondSegment(), c.second);
        EXPECT_EQ(reader.Data(), c.data);
    }
}

// The literals are split because an escape swallows the digits after it: "\x01e" would be the
// single byte 0x1E, and "\01" the byte 1. The s suffix covers the joined literal and keeps its
// zero bytes. The names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Replies, ReplyReaderCases,
                         ::testing::Values(ReplyCase{"Empty", "\0\0\x04"s, "", "", ""},
                                           ReplyCase{"One",
                                                     "\0\0"
                                                     "1\x04"s,
                                                     "", "", "1"},
                                           ReplyCase{"ErrorSegment",
                                                     "\x05"
                                                     "Oops!"
                                                     "\0"
                                                     "data\x04"s,
                                                     "Oops!", "", "data"},
                                           ReplyCase{"BothSegments",
                                                     "\x02"
                                                     "ab"
                                                     "\x03"
                                                     "cde"
                                                     "x\r\ny\r\n\x04"s,
                                                     "ab", "cde", "x\r\ny\r\n"},
                                           // A count of 4 is a count, not the end mark.
                                           ReplyCase{"CountIsFour",
                                                     "\x04"
                                                     "abcd"
                                                     "\x04"
                                                     "efgh"
                                                     "zz\x04"s,
                                                     "abcd", "efgh", "zz"},
                                           ReplyCase{"SegmentHoldsFour",
                                                     "\x02"
                                                     "\x04\x04"
                                                     "\0"
                                                     "\x04"s,
                                                     "\x04\x04"s, "", ""},
                                           ReplyCase{"MError",
                                                     "\0\0\x18"
                                                     "M ERROR=X\x04"s,
                                                     "", "", "\x18M ERROR=X"},
                                           // The data is a text: it ends at its first byte 0,
                                           // and the reply still ends at its end mark.
                                           ReplyCase{"DataEndsAtItsFirstByteZero",
                                                     "\0\0"
                                                     "ab\0cd\0ef\x04"s,
                                                     "", "", "ab"},
                                           ReplyCase{"DataStartsWithByteZero",
                                                     "\x01"
                                                     "e"
                                                     "\0\0"
                                                     "1\x04"s,
                                                     "e", "", ""}),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST(ReplyReader, StopsAtTheEndMarkAndLeavesWhatFollows) {
    ReplyReader reader(1024);
    const std::string bytes = "\0\0"
                              "ok\x04"
                              "\0\0more"s;
    // Two zero counts, "ok" and the end mark make 5; the six bytes after them are left to the
    // caller.
    EXPECT_EQ(reader.Feed(bytes), 5u);
    EXPECT_TRUE(reader.Done());
    EXPECT_EQ(reader.Data(), "ok");
    EXPECT_EQ(reader.Feed("xyz"), 0u) << "a finished reply takes nothing more";
}

TEST(ReplyReader, WaitsForTheEndMark) {
    ReplyReader reader(1024);
    reader.Feed("\0\0"s);
    reader.Feed("partial data");
    EXPECT_FALSE(reader.Done());
    // Two zero counts already complete both empty segments, so the reader is in the data and only
    // the end mark is lacking.
    EXPECT_EQ(reader.GetState(), ReplyReader::State::Data);
    reader.Feed("\x04");
    EXPECT_TRUE(reader.Done());
    EXPECT_EQ(reader.Data(), "partial data");
}

TEST(ReplyReader, RefusesAReplyPastItsCap) {
    ReplyReader reader(10);
    reader.Feed("\0\0"
                "12345678"s);
    // The cap covers the count bytes too: 2 counts and 8 characters make 10.
    EXPECT_FALSE(reader.TooLarge()) << "ten bytes are still within the cap";
    reader.Feed("9");
    EXPECT_TRUE(reader.TooLarge());
    // Once over the cap the reader takes nothing, not even an end mark, so the reply can never
    // become done.
    EXPECT_EQ(reader.Feed("\x04"), 0u);
    EXPECT_FALSE(reader.Done());

    // The smallest reply, two zero counts and the end mark, shows that the end mark counts towards
    // the cap and that the limit itself is allowed.
    ReplyReader exact(3);
    exact.Feed("\0\0\x04"s);
    EXPECT_TRUE(exact.Done()) << "a reply of exactly the cap is taken";
}

TEST(ReplyReader, ResetStartsANewReply) {
    ReplyReader reader(1024);
    // The first reply fills both a segment and the data, so anything left over from it would show
    // in the checks below.
    reader.Feed("\x01"
                "e"
                "\0"
                "a\x04"s);
    // Without this the second Feed would take nothing, as the reader is already done.
    reader.Reset();
    reader.Feed("\0\0"
                "b\x04"s);
    EXPECT_TRUE(reader.Done());
    EXPECT_EQ(reader.FirstSegment(), "");
    EXPECT_EQ(reader.Data(), "b");
}

} // namespace
} // namespace orvek
