// The request message, byte for byte, and the calls that the format cannot carry.

#include "broker/wire/Request.h"

#include "broker/params/Params.h"
#include "broker/wire/BrokerError.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace orvek {
namespace {

using namespace std::string_literals;

// Checks the request encoder from two sides: short messages are compared with bytes spelled out by
// hand, larger ones are read back by a strict parser. The parser moves a single offset through the
// message, which its helpers advance, and yields version, call text and list entries while
// checking the counts it passes. Refusals are judged by the action in the exception, which names
// the part that did not fit, and by the parameters staying unchanged. Building a request and
// marking its parameters as sent are separate calls, in that order.
const std::string kVersion0 = "|\x01"s + "0";
// 007 counts the seven bytes "HVN;;;;", so the block is 10 bytes long, the width that Parse takes
// for it.
const std::string kHeader = "007HVN;;;;";

// Reads a request back field by field, checking every count on the way, as a strict server
// would. Fails the test on the first count that does not match.
struct ParsedRequest {
    std::string version;
    std::string callText;
    // One inner vector for each list parameter, in message order; a list without entries still
    // gives an empty one.
    std::vector<std::vector<std::pair<std::string, std::string>>> lists;
};

// Reads a fixed-width decimal count and moves the offset past it: "00041" gives 41. A failed
// EXPECT does not stop the function, so the loop has its own bound against reading past the end.
std::size_t Digits(const std::string& s, std::size_t& at, std::size_t width) {
    EXPECT_LE(at + width, s.size());
    std::size_t n = 0;
    for (std::size_t i = 0; i < width && at + i < s.size(); ++i) {
        EXPECT_TRUE(s[at + i] >= '0' && s[at + i] <= '9') << "digit at " << at + i;
        n = n * 10 + static_cast<std::size_t>(s[at + i] - '0');
    }
    at += width;
    return n;
}

// A count that overruns the text is reported and yields a shorter piece. If the offset itself is
// already past the end, substr throws and the test ends there.
std::string Take(const std::string& s, std::size_t& at, std::size_t n) {
    EXPECT_LE(at + n, s.size());
    std::string out = s.substr(at, n);
    at += n;
    return out;
}

ParsedRequest Parse(const std::string& request) {
    ParsedRequest parsed;
    std::size_t at = 0;
    // The count leaves out its own five digits: a message of 46 bytes begins with 00041.
    EXPECT_EQ(Digits(request, at, 5), request.size() - 5) << "message count";
    EXPECT_EQ(request[at++], '|');
    // Through unsigned char, since a version of 255 bytes has the length byte 0xFF, which a signed
    // char would turn into a negative number.
    const auto versionLength = static_cast<unsigned char>(request[at++]);
    parsed.version = Take(request, at, versionLength);
    const std::size_t bodyCount = Digits(request, at, 5);
    const std::size_t bodyStart = at;
    EXPECT_EQ(Take(request, at, 10), kHeader);
    // The offset is passed by reference, so Digits has already moved it past the count when Take
    // starts to read.
    parsed.callText = Take(request, at, Digits(request, at, 5));
    // The body count covers the header and the call text with its count, but not the lists, which
    // follow the body and are included only in the message count.
    EXPECT_EQ(at - bodyStart, bodyCount) << "body count";
    while (at < request.size()) {
        std::vector<std::pair<std::string, std::string>> run;
        // A list has no count of entries. It ends at a subscript length of 000, which is why an
        // empty subscript cannot be sent.
        for (;;) {
            const std::size_t n = Digits(request, at, 3);
            if (n == 0)
                break;
            std::string subscript = Take(request, at, n);
            std::string value = Take(request, at, Digits(request, at, 3));
            run.emplace_back(std::move(subscript), std::move(value));
        }
        parsed.lists.push_back(std::move(run));
    }
    EXPECT_EQ(at, request.size());
    return parsed;
}

TEST(RequestTest, Primitives) {
    EXPECT_EQ(LengthPrefixed("abcdefg", 3), "007abcdefg");
    EXPECT_EQ(LengthPrefixed("", 5), "00000");
    EXPECT_EQ(LengthPrefixed("", 3), "000");
    EXPECT_EQ(LengthPrefixed(std::string(123, 'x'), 5), "00123" + std::string(123, 'x'));
    // The primitive keeps the last digits; BuildRequest refuses such texts before they get here.
    EXPECT_EQ(LengthPrefixed(std::string(1001, 'x'), 3), "001" + std::string(1001, 'x'));

    // An empty version goes out as "0", with a length of 1.
    EXPECT_EQ(BytePrefixed(""), kVersion0);
    EXPECT_EQ(BytePrefixed("1.108"), "|\x05"s + "1.108");
    EXPECT_EQ(BytePrefixed(std::string(255, 'v')), "|\xFF"s + std::string(255, 'v'));
    // The length is a single byte, so 257 wraps to 1; BuildRequest refuses a version longer than
    // 255.
    EXPECT_EQ(BytePrefixed(std::string(257, 'v')), "|\x01"s + std::string(257, 'v'));

    EXPECT_EQ(BuildHeaderBlock(), kHeader);
}

TEST(RequestTest, WorkedExamples) {
    // The call text has 18 bytes: flag, 11 for the name, "^" and five digits for the empty
    // descriptors. The body is 10+5+18 = 33, and the message 3 for the version, 5 for the body
    // count and 33, which makes 41.
    EXPECT_EQ(BuildRequest("HVN IM HERE", "0", nullptr),
              "00041" + kVersion0 + "00033" + kHeader + "00018" + "0HVN IM HERE^00000");

    TParams list;
    list[0].Kind = pkList;
    list[0].Mult["0"] = "KEY";
    // The leading 1 says that a list follows. Its descriptor "0032.x" has length 3, code 2 and the
    // text ".x". The entries come after the body: 4 bytes for the subscript, 6 for the value and 3
    // for the end mark, so 3+5+38+13 = 59.
    EXPECT_EQ(BuildRequest("ZRM UPLOAD", "0", &list), "00059" + kVersion0 + "00038" + kHeader +
                                                          "00023" + "1ZRM UPLOAD^000060032.x" +
                                                          "0010" + "003KEY" + "000");

    TParams skipped;
    skipped[2].Kind = pkLiteral;
    skipped[2].Value = "X";
    // Touching index 2 also creates records 0 and 1. They are counted but leave no trace in the
    // message, which holds just the one descriptor "0020X".
    ASSERT_EQ(skipped.Count(), 3);
    EXPECT_EQ(BuildRequest("ZRM UPLOAD", "0", &skipped),
              "00045" + kVersion0 + "00037" + kHeader + "00022" + "0ZRM UPLOAD^000050020X");
}

TEST(RequestTest, EdgeCases) {
    struct Case {
        const char* name;
        std::string version;
        std::function<void(TParams&)> fill;
        std::string callText;
        std::vector<std::vector<std::pair<std::string, std::string>>> lists;
    };
    const std::vector<Case> cases = {
        {"no parameters", "0", [](TParams&) {}, "0P^00000", {}},
        {"empty version", "", [](TParams&) {}, "0P^00000", {}},
        {"literal and reference",
         "1.1",
         [](TParams& p) {
             // A literal has code 0 and a reference code 1, and the length includes that digit:
             // "^TMP" gives 005. The three descriptors take 5+8+4 = 17 bytes.
             p[0].Kind = pkLiteral;
             p[0].Value = "a";
             p[1].Kind = pkReference;
             p[1].Value = "^TMP";
             p[2].Kind = pkLiteral; // empty literal: just its wire code
         },
         "0P^00017"
         "0020a"
         "0051^TMP"
         "0010",
         {}},
        {"list ignores its value",
         "0",
         [](TParams& p) {
             p[0].Kind = pkList;
             p[0].Value = "not sent";
             p[0].Mult["S"] = "v";
         },
         "1P^000060032.x",
         {{{"S", "v"}}}},
        {"empty list value is the byte 1",
         "0",
         [](TParams& p) {
             p[0].Kind = pkList;
             p[0].Mult["1"] = "";
             p[0].Mult["2"] = "x";
         },
         "1P^000060032.x",
         {{{"1", "\x01"}, {"2", "x"}}}},
        {"empty list", "0", [](TParams& p) { p[0].Kind = pkList; }, "1P^000060032.x", {{}}},
        {"two lists around a literal, in parameter order",
         "0",
         [](TParams& p) {
             // Entries go out in the order they were added, so "b" stays ahead of "a". Parameter 2
             // is left untouched and produces nothing.
             p[0].Kind = pkList;
             p[0].Mult["b"] = "1";
             p[0].Mult["a"] = "2";
             p[1].Kind = pkLiteral;
             p[1].Value = "L";
             p[3].Kind = pkList;
             p[3].Mult["z"] = "3";
         },
         "1P^000170032.x0020L0032.x",
         {{{"b", "1"}, {"a", "2"}}, {{"z", "3"}}}},
        {"largest texts that fit",
         std::string(255, 'v'),
         [](TParams& p) {
             // 998 bytes plus the code digit make 999, the most that three digits can count. A
             // subscript or value has no code digit and may use all 999.
             p[0].Kind = pkLiteral;
             p[0].Value = std::string(998, 'l');
             p[1].Kind = pkList;
             p[1].Mult[std::string(999, 's')] = std::string(999, 'w');
         },
         "1P^01008"
         "999"
         "0" +
             std::string(998, 'l') + "0032.x",
         {{{std::string(999, 's'), std::string(999, 'w')}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TParams params;
        c.fill(params);
        const std::string request = BuildRequest("P", c.version, &params);
        const ParsedRequest parsed = Parse(request);
        EXPECT_EQ(parsed.version, c.version.empty() ? "0" : c.version);
        EXPECT_EQ(parsed.callText, c.callText);
        EXPECT_EQ(parsed.lists, c.lists);
    }
}

TEST(RequestTest, LeavesListParametersAsTheyWereSent) {
    TParams params;
    params[0].Kind = pkList;
    params[0].Value = "mine";
    params[0].Mult["a"] = "";
    params[0].Mult["b"] = "kept";
    params[1].Kind = pkLiteral;
    params[1].Value = "";
    const std::string request = BuildRequest("P", "0", &params);
    // Encoding only reads the parameters; marking them is a step of its own.
    EXPECT_EQ(params[0].Value, "mine");
    EXPECT_EQ(params[0].Mult.Item("a"), "");
    // Writes back what went over the wire: ".x" as the list's value and the byte 1 for an empty
    // entry. Both encode to the same bytes as before, so building again gives the same request.
    MarkSent(params);
    EXPECT_EQ(BuildRequest("P", "0", &params), request); // the same bytes as sent
    EXPECT_EQ(params[0].Value, ".x");
    EXPECT_EQ(params[0].Mult.Item("a"), "\x01");
    EXPECT_EQ(params[0].Mult.Item("b"), "kept");
    EXPECT_EQ(params[1].Value, ""); // only list values are replaced
}

TEST(RequestTest, ABatchOfAThousandAndThreeLines) {
    TParams params;
    params[0].Kind = pkList;
    // More than 999 entries are fine, since only single texts are limited to three digits. With
    // 60-byte values the entries take 69,100 bytes, well within the five-digit message count.
    for (int i = 0; i < 1003; ++i)
        params[0].Mult[std::to_string(i)] = std::string(60, static_cast<char>('A' + i % 26));
    const ParsedRequest parsed = Parse(BuildRequest("ZRM UPLOAD", "0", &params));
    ASSERT_EQ(parsed.lists.size(), 1u);
    ASSERT_EQ(parsed.lists[0].size(), 1003u);
    EXPECT_EQ(parsed.lists[0][1002].first, "1002");
    EXPECT_EQ(parsed.lists[0][1002].second, std::string(60, 'A' + 1002 % 26));
}

TEST(RequestTest, RefusesWhatTheFormatCannotCarry) {
    struct Case {
        const char* action;
        std::string name;
        std::string version;
        std::function<void(TParams&)> fill;
    };
    // A list parameter with `entries` ordinary entries, then the one under test.
    const auto list = [](TParams& p, int index, std::size_t entries, const std::string& subscript,
                         const std::string& value) {
        p[index].Kind = pkList;
        for (std::size_t i = 0; i < entries; ++i)
            p[index].Mult["s" + std::to_string(i)] = "v";
        p[index].Mult[subscript] = value;
    };
    // Parameters and entries are numbered from zero, so 1000 ordinary entries put the tested one
    // at 1000. The long names each break a different limit: 99,993 gives a call text of 100,000
    // bytes, while 99,990 gives one of 99,997 that fits but makes the body 100,012.
    const std::vector<Case> cases = {
        {"value of list entry 1000 of parameter 0", "P", "0",
         [&](TParams& p) { list(p, 0, 1000, "big", std::string(1000, 'v')); }},
        {"subscript of list entry 2 of parameter 1", "P", "0",
         [&](TParams& p) {
             p[0].Kind = pkLiteral;
             list(p, 1, 2, std::string(1000, 's'), "v");
         }},
        {"subscript of list entry 1 of parameter 0", "P", "0",
         [&](TParams& p) { list(p, 0, 1, "", "v"); }}, // would read as the end mark
        {"subscript of list entry 0 of parameter 0", "P", "0",
         [&](TParams& p) { list(p, 0, 0, "a\0b"s, "v"); }},
        {"value of list entry 3 of parameter 2", "P", "0",
         [&](TParams& p) { list(p, 2, 3, "x", "v\0"s); }},
        {"parameter 0", "P", "0",
         [](TParams& p) {
             p[0].Kind = pkLiteral;
             p[0].Value = std::string(999, 'l'); // with its wire code, 1000 bytes
         }},
        {"parameter 1", "P", "0",
         [](TParams& p) {
             p[1].Kind = pkReference;
             p[1].Value = "\0"s;
         }},
        {"version", "P", std::string(256, 'v'), [](TParams&) {}},
        {"version", "P", "1\0"s, [](TParams&) {}},
        {"remote procedure name", "P\0Q"s, "0", [](TParams&) {}},
        {"remote procedure name", "P^Q", "0", [](TParams&) {}}, // "^" ends the name
        {"parameter descriptors", "P", "0",
         [](TParams& p) {
             // Each literal fits by itself, but 100 descriptors of 3+999 bytes add up to 100,200,
             // more than five digits can count.
             for (int i = 0; i < 100; ++i) {
                 p[i].Kind = pkLiteral;
                 p[i].Value = std::string(998, 'l');
             }
         }},
        {"call text", std::string(99993, 'P'), "0", [](TParams&) {}},
        {"request body", std::string(99990, 'P'), "0", [](TParams&) {}},
        {"message", "P", "0",
         [](TParams& p) {
             // The same number of entries as in the batch test, but with 100-byte values they take
             // 109,220 bytes. The body stays small, so only the message count overflows.
             p[0].Kind = pkList;
             for (int i = 0; i < 1003; ++i)
                 p[0].Mult[std::to_string(i)] = std::string(100, 'v');
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        TParams params;
        c.fill(params);
        params[0]; // touch so that untouched lists also have a record to compare
        const std::string valueBefore = params[0].Value;
        try {
            BuildRequest(c.name, c.version, &params);
            ADD_FAILURE() << "not refused";
        } catch (const EBrokerError& e) {
            EXPECT_EQ(e.Code, kErrMessageFormat);
            EXPECT_EQ(e.ErrorText, "Request does not fit the message format");
            EXPECT_EQ(e.Action, c.action);
        }
        EXPECT_EQ(params[0].Value, valueBefore); // refused before anything was changed
    }

    // Just inside the limits: a message of 99,999 bytes after its count, from list lines or from
    // the call text alone.
    TParams big;
    big[0].Kind = pkList;
    std::size_t bytes = 3 + 5 + 10 + 5 + 14 + 3; // version, counts, header, '1P^000060032.x', end
    int i = 0;
    // An entry costs 6 bytes for two counts, 4 for the subscript and 999 for the value. From 40
    // bytes, 99 entries lead to 99,931; a hundredth of full size would go over the limit.
    while (bytes + 6 + 4 + 999 <= 99999) {
        const std::string s = std::to_string(1000 + i++);
        big[0].Mult[s] = std::string(999, 'v');
        bytes += 6 + 4 + 999;
    }
    // Leaves 58 bytes for the last value. It must be at least 1, because an empty value would be
    // sent as one byte and upset the sum.
    const std::size_t rest = 99999 - bytes - 6 - 4;
    ASSERT_GE(rest, 1u);
    big[0].Mult["9999"] = std::string(rest, 'v');
    EXPECT_EQ(BuildRequest("P", "0", &big).size(), 5u + 99999u);
    // The call text is 99,969+7 bytes, the body 15 more and the message another 8, exactly 99,999.
    // One more letter leaves the body within its limit, so the refusal below names the message.
    EXPECT_EQ(BuildRequest(std::string(99969, 'P'), "0", nullptr).size(), 5u + 99999u);
    try {
        BuildRequest(std::string(99970, 'P'), "0", nullptr);
        ADD_FAILURE() << "not refused";
    } catch (const EBrokerError& e) {
        EXPECT_EQ(e.Action, "message");
    }
}

} // namespace
} // namespace orvek
