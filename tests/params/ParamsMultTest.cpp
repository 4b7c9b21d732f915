// The subscript store: order, case rules, walking, copying and the missing-subscript error.

#include "broker/params/Params.h"
#include "platform/Errors.h"
#include "platform/TextList.h"
#include "tests/support/Raised.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvek {
namespace {

// Lists the store as "subscript=value" in walking order, through the same calls a user of the
// store would make. An empty subscript marks the end, so an empty store gives an empty list.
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

    // Insertion order "1", "0" differs from both number order and text order. The first store
    // alone could not tell insertion order from text order, as "10" sorts before "2" as text.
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
    // The bytes C9 and E9 are the upper and lower case of one accented letter, so the next write
    // finds this entry and replaces its value, while the spelling stored here stays.
    mult["\xC9t\xE9"] = "3"; // Windows-1252 letters fold too
    mult["\xE9T\xC9"] = "4";
    EXPECT_EQ(Walk(mult), (std::vector<std::string>{"ABC=2", "\xC9t\xE9=4"}));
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
    // Only the sign of the direction counts: 5 and 7 act as 1, -9 as -1. An empty start means
    // before the first entry going forward and past the last going back. Direction 0 gives nothing
    // from a known subscript, but the last entry from an empty one. An unknown start gives
    // nothing.
    const Case cases[] = {
        {"A", 1, "B"}, {"B", 1, "C"}, {"C", 1, ""},  {"C", -1, "B"}, {"B", -1, "A"},
        {"A", -1, ""}, {"B", 0, ""},  {"b", 5, "C"}, {"X", 1, ""},   {"X", -1, ""},
        {"", 1, "A"},  {"", 0, "C"},  {"", -1, "C"}, {"", 7, "A"},   {"C", -9, "B"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mult.NextSubscript(c.from, c.direction), c.expected)
            << "from '" << c.from << "' direction " << c.direction;

    // Both ends of an empty store give the empty subscript, the same answer that ends a walk, so
    // loops like the one in Walk need no separate test for it.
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
    // An entry with an empty value is still an entry and must be copied as "j=".
    source["j"] = "";
    TMult target;
    target["old"] = "gone";
    target.Assign(source);
    EXPECT_EQ(Walk(target), (std::vector<std::string>{"K=1", "j="}));
    // Writing to the copy must not reach the source. The replaced entry "old" must be gone from
    // the lookup too, not just from the walk.
    target["K"] = "changed";
    EXPECT_EQ(source.Item("K"), "1");
    EXPECT_EQ(target.IndexOfSubscript("old"), -1);

    target.Assign(target); // assigning a store to itself keeps its entries
    EXPECT_EQ(Walk(target), (std::vector<std::string>{"K=changed", "j="}));

    // Lines take their position, counted from 0, as subscript. The empty line keeps its place,
    // otherwise "third" would move from 2 to 1.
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
    // The new entry must get position 0. Position 1 would mean that the cleared entry still
    // counted.
    mult["B"] = "2";
    EXPECT_EQ(mult.IndexOfSubscript("B"), 0);
}

// Counting subscripts ("0", "1", ...) in order are found by their number; any other write must
// still keep the insertion order, replace in place and fold case. Each case starts from a store
// that held other entries and was cleared, so that kept memory must not show through.
TEST(TMultTest, OrderAndReplacementAcrossCountingAndOtherSubscripts) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> before; // stored, then cleared
        std::vector<std::pair<std::string, std::string>> writes;
        std::vector<std::string> walk;
    };
    // Several cases break the match between number and position. In the third, "01" is a subscript
    // of its own and takes position 1, so "1" lands at position 2 and the later "01" must still
    // replace at position 1. In the last, "B" takes the position where "1" was kept before
    // clearing.
    const Case cases[] = {
        {{}, {{"0", "a"}, {"1", "b"}, {"0", "c"}}, {"0=c", "1=b"}},
        {{}, {{"1", "a"}, {"0", "b"}, {"1", "c"}}, {"1=c", "0=b"}},
        {{}, {{"0", "a"}, {"01", "b"}, {"1", "c"}, {"01", "d"}}, {"0=a", "01=d", "1=c"}},
        {{}, {{"0", "a"}, {"2", "b"}, {"1", "c"}, {"2", "d"}}, {"0=a", "2=d", "1=c"}},
        {{}, {{"0", "a"}, {"k", "b"}, {"1", "c"}, {"K", "d"}}, {"0=a", "k=d", "1=c"}},
        {{{"0", "x"}, {"A", "y"}, {"2", "z"}},
         {{"0", "a"}, {"1", "b"}, {"2", "c"}},
         {"0=a", "1=b", "2=c"}},
        {{{"A", "x"}, {"B", "y"}}, {{"0", "a"}, {"1", "b"}, {"1", "c"}}, {"0=a", "1=c"}},
        {{{"0", "x"}, {"1", "y"}, {"2", "z"}},
         {{"0", ""}, {"B", "b"}, {"1", "c"}},
         {"0=", "B=b", "1=c"}},
    };
    // Runs each case by subscript text alone and then with numbers going through ValueForNumber;
    // both ways must give the same store.
    for (const bool byNumber : {false, true}) {
        for (const Case& c : cases) {
            TMult mult;
            for (const auto& [subscript, value] : c.before)
                mult[subscript] = value;
            mult.Clear();
            for (const auto& [subscript, value] : c.writes) {
                // A leading zero rules out the number path, except for "0" itself: std::stoul
                // would turn "01" into 1 and write to the wrong entry.
                const bool number =
                    subscript.find_first_not_of("0123456789") == std::string::npos &&
                    (subscript.size() == 1 || subscript[0] != '0');
                if (byNumber && number)
                    mult.ValueForNumber(std::stoul(subscript)) = value;
                else
                    mult[subscript] = value;
            }
            EXPECT_EQ(Walk(mult), c.walk)
                << "case " << (&c - cases) << (byNumber ? " by number" : "");
            EXPECT_EQ(mult.Count(), c.walk.size());
            // The part before '=' is the subscript, and its place in the expected walk must be the
            // index that the lookup returns.
            for (std::size_t i = 0; i < c.walk.size(); ++i) {
                const std::string subscript = c.walk[i].substr(0, c.walk[i].find('='));
                EXPECT_EQ(mult.IndexOfSubscript(subscript), static_cast<int>(i)) << subscript;
            }
            // No case writes these two. "00" has the value of "0" but must not be found as "0".
            EXPECT_EQ(mult.IndexOfSubscript("9"), -1);
            EXPECT_EQ(mult.IndexOfSubscript("00"), -1);

            // Counting again over the same memory.
            mult.Clear();
            // Four entries are more than any case stores, so the count runs over used positions
            // and then past them.
            for (std::size_t i = 0; i < 4; ++i)
                mult.ValueForNumber(i) = "n";
            EXPECT_EQ(Walk(mult), (std::vector<std::string>{"0=n", "1=n", "2=n", "3=n"}))
                << "case " << (&c - cases);
        }
    }
}

// Emptying "0" to n - 1 at once leaves the store as clearing each of them by number does: values
// in place emptied, missing numbers appended in order, other subscripts and later numbers kept;
// also over memory kept from earlier entries.
TEST(TMultTest, EmptyingNumbersAtOnceIsEmptyingThemOneByOne) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> before; // stored, then cleared
        std::vector<std::pair<std::string, std::string>> writes;
        std::size_t count;
    };
    // The fifth case shows the order to expect: the store holds 0, k, 2 and the count is 4, so 0
    // and 2 are emptied where they stand, k keeps "x", and 1 and 3 are appended, giving 0, k, 2,
    // 1, 3.
    const Case cases[] = {
        {{}, {}, 0},
        {{}, {}, 1003},
        {{}, {{"0", "a"}, {"1", "b"}, {"2", "c"}, {"3", "d"}}, 2},
        {{}, {{"0", "a"}, {"1", "b"}}, 5},
        {{}, {{"0", "KEY"}, {"k", "x"}, {"2", "y"}}, 4},
        {{}, {{"3", "a"}, {"0", "b"}}, 5},
        {{{"0", "x"}, {"1", "y"}, {"2", "z"}, {"3", "w"}}, {{"0", "a"}}, 3},
        {{{"A", "x"}, {"B", "y"}, {"C", "z"}}, {{"0", "a"}}, 6},
    };
    for (const Case& c : cases) {
        TMult atOnce;
        TMult oneByOne;
        // Both stores get the same history, the clearing included, so a difference afterwards can
        // come only from the way of emptying.
        for (TMult* mult : {&atOnce, &oneByOne}) {
            for (const auto& [subscript, value] : c.before)
                (*mult)[subscript] = value;
            mult->Clear();
            for (const auto& [subscript, value] : c.writes)
                (*mult)[subscript] = value;
        }
        atOnce.EmptyNumbers(c.count);
        // ValueForNumber adds an entry for a missing number, so this loop also appends, in rising
        // order.
        for (std::size_t i = 0; i < c.count; ++i)
            oneByOne.ValueForNumber(i).clear();
        EXPECT_EQ(Walk(atOnce), Walk(oneByOne)) << "case " << (&c - cases);
        EXPECT_EQ(atOnce.Size(), oneByOne.Size()) << "case " << (&c - cases);
        // Still found by subscript afterwards.
        for (std::size_t i = 0; i < c.count; ++i)
            EXPECT_EQ(atOnce.IndexOfSubscript(std::to_string(i)),
                      oneByOne.IndexOfSubscript(std::to_string(i)))
                << "case " << (&c - cases) << ", " << i;
    }
}

TEST(TMultTest, CountIsSixteenBitsWide) {
    TMult mult;
    // Fills 0 to 65534, which makes 65535 entries, the largest count that sixteen bits hold.
    for (int i = 0; i < 65535; ++i)
        mult[std::to_string(i)] = "";
    EXPECT_EQ(mult.Count(), 65535);
    mult["one more"] = "";
    // One entry more makes Count throw instead of wrapping round to 0. Size still reports the true
    // number, and walking still reaches the new entry.
    EXPECT_THROW(mult.Count(), ERangeError);
    EXPECT_EQ(mult.Size(), 65536u);
    EXPECT_EQ(mult.NextSubscript("65534", 1), "one more");
}

TEST(TMultTest, MissingSubscriptOfAFreeStore) {
    TMult mult;
    mult["A"] = "1";
    // A store without an owner is named "TMult_instance" in the message, which holds a line break
    // before its last words.
    EXPECT_EQ(test::Raised<Exception>([&] { (void)mult.Item("X"); }).Message(),
              "TMult_instance[X]\r\nis undefined");
    // The conversion to std::string is what makes this a read. Indexing a missing subscript does
    // not fail by itself, since assignments create entries that way.
    EXPECT_THROW((void)std::string(mult["x"]), Exception);
    EXPECT_EQ(Walk(mult), (std::vector<std::string>{"A=1"})); // unchanged by the failed read
}

} // namespace
} // namespace orvek
