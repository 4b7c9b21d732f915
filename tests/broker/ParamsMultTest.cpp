// The subscript store: order, case rules, walking, copying and the missing-subscript error.

#include "broker/Params.h"
#include "platform/Errors.h"
#include "platform/TextList.h"
#include "tests/support/Raised.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvek {
namespace {

// Steps through the store by its own subscripts, so it tests NextSubscript along with the order.
// An empty string ends the walk, so an entry under an empty subscript would cut it short.
std::vector<std::string> Walk(const TMult& mult) {
    std::vector<std::string> out;
    for (std::string s = mult.FirstSubscript(); !s.empty(); s = mult.NextSubscript(s, 1))
        out.push_back(s + "=" + mult.Item(s));
    return out;
}

TEST(TMultTest, KeepsInsertionOrderAndReplacesInPlace) {
    TMult mult;
    mult["10"] = "a";
    mult["2"] = "b";
    mult["10"] = "c"; // replaces, does not move
    EXPECT_EQ(Walk(mult), (std::vector<std::string>{"10=c", "2=b"}));
    EXPECT_EQ(mult.Count(), 2);

    // "10" before "2" is also text order, so the first store alone can't rule out sorting. "1"
    // before "0" is neither text nor numeric order.
    TMult again;
    again["1"] = "x";
    again["0"] = "y";
    again["1"] = "z";
    EXPECT_EQ(Walk(again), (std::vector<std::string>{"1=z", "0=y"}));
}

TEST(TMultTest, SubscriptsIgnoreCaseAndKeepTheFirstSpelling) {
    TMult mult;
    mult["ABC"] = "1";
    mult["abc"] = "2";
    mult["\xC9t\xE9"] = "3"; // Windows-1252 letters fold too
    mult["\xE9T\xC9"] = "4";
    EXPECT_EQ(Walk(mult), (std::vector<std::string>{"ABC=2", "\xC9t\xE9=4"}));
    // Positions count entries, not assignments: four assignments left two entries, at 0 and 1.
    EXPECT_EQ(mult.IndexOfSubscript("aBc"), 0);
    EXPECT_EQ(mult.IndexOfSubscript("\xE9t\xE9"), 1);
    EXPECT_EQ(mult.IndexOfSubscript("abd"), -1);
    EXPECT_EQ(std::string(mult["abc"]), "2");
}

TEST(TMultTest, NextSubscriptInEveryDirection) {
    TMult mult;
    mult["A"] = "";
    mult["B"] = "";
    mult["C"] = "";
    struct Case {
        const char* from;
        int direction;
        const char* expected;
    };
    // Only the sign of the direction counts: 5 from "b" moves one step to "C", and -9 from "C" one
    // step to "B". Starting from "", a positive direction gives the first entry, zero or a
    // negative one the last. Zero from an existing subscript, an unknown subscript and a step past
    // either end all give "".
    const Case cases[] = {
        {"A", 1, "B"}, {"B", 1, "C"}, {"C", 1, ""},  {"C", -1, "B"}, {"B", -1, "A"},
        {"A", -1, ""}, {"B", 0, ""},  {"b", 5, "C"}, {"X", 1, ""},   {"X", -1, ""},
        {"", 1, "A"},  {"", 0, "C"},  {"", -1, "C"}, {"", 7, "A"},   {"C", -9, "B"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mult.NextSubscript(c.from, c.direction), c.expected)
            << "from '" << c.from << "' direction " << c.direction;

    const TMult empty;
    EXPECT_EQ(empty.FirstSubscript(), "");
    EXPECT_EQ(empty.LastSubscript(), "");
    EXPECT_EQ(empty.NextSubscript("", 1), "");
    EXPECT_EQ(empty.NextSubscript("", -1), "");
    EXPECT_EQ(mult.FirstSubscript(), "A");
    EXPECT_EQ(mult.LastSubscript(), "C");
}

TEST(TMultTest, AssignFromStoreAndFromTextList) {
    TMult source;
    source["K"] = "1";
    source["j"] = "";
    TMult target;
    target["old"] = "gone";
    target.Assign(source);
    EXPECT_EQ(Walk(target), (std::vector<std::string>{"K=1", "j="}));
    // Changing the target must not reach the source, which shows that the entries were copied and
    // not shared.
    target["K"] = "changed";
    EXPECT_EQ(source.Item("K"), "1");
    EXPECT_EQ(target.IndexOfSubscript("old"), -1);

    target.Assign(target); // assigning a store to itself keeps its entries
    EXPECT_EQ(Walk(target), (std::vector<std::string>{"K=changed", "j="}));

    // Lines get their zero-based position as subscript, and the empty line keeps its entry, so
    // "third" stays at 2.
    const TextList lines{"first", "", "third"};
    target.Assign(lines);
    EXPECT_EQ(Walk(target), (std::vector<std::string>{"0=first", "1=", "2=third"}));
}

TEST(TMultTest, ClearEmptiesTheStoreAndItsIndex) {
    TMult mult;
    mult["A"] = "1";
    mult.Clear();
    EXPECT_EQ(mult.Count(), 0);
    EXPECT_EQ(mult.IndexOfSubscript("A"), -1);
    // Positions start again at 0 after Clear; a leftover index entry would still find "A" or place
    // "B" wrongly.
    mult["B"] = "2";
    EXPECT_EQ(mult.IndexOfSubscript("B"), 0);
}

TEST(TMultTest, CountIsSixteenBitsWide) {
    TMult mult;
    for (int i = 0; i < 65535; ++i)
        mult[std::to_string(i)] = "";
    EXPECT_EQ(mult.Count(), 65535);
    // The 65536th entry is stored without complaint; it is Count that throws, since 65535 is the
    // largest 16-bit value. Size and walking still work beyond that limit.
    mult["one more"] = "";
    EXPECT_THROW(mult.Count(), ERangeError);
    EXPECT_EQ(mult.Size(), 65536u);
    EXPECT_EQ(mult.NextSubscript("65534", 1), "one more");
}

TEST(TMultTest, MissingSubscriptOfAFreeStore) {
    TMult mult;
    mult["A"] = "1";
    EXPECT_EQ(test::Raised<Exception>([&] { (void)mult.Item("X"); }).Message(),
              "TMult_instance[X]\r\nis undefined");
    // The same operator[] serves writing, so it must accept a missing subscript; the error comes
    // when the result is read as a string. Unlike std::map, such a read adds no entry.
    EXPECT_THROW((void)std::string(mult["x"]), Exception);
    EXPECT_EQ(Walk(mult), (std::vector<std::string>{"A=1"})); // unchanged by the failed read
}

} // namespace
} // namespace orvek
