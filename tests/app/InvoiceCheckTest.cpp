#include "app/InvoiceCheck.h"
#include "app/SampleInvoice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using namespace orvek::app;

TEST(SplitField, CutsAtEveryOccurrenceFromTheLeft) {
    struct Case {
        const char* text;
        const char* delimiter;
        int n;
        const char* field;
    };
    const Case cases[] = {
        {"C:\\20041234567891$RTQ349AV", "$", 1, "C:\\20041234567891"},
        {"C:\\20041234567891$RTQ349AV", "$", 2, "RTQ349AV"},
        {"C:\\20041234567891$RTQ349AV", "$", 3, ""},
        {"349FV", "AV", 1, "349FV"},
        {"349FV", "AV", 2, ""},
        {"rtq349av", "RTQ", 2, ""}, // letter case matters
        {"a$b$", "$", 3, ""},       // a trailing delimiter leaves an empty last field
        {"a$$b", "$", 3, "b"},
        {"aaaa", "aa", 2, ""}, // occurrences never overlap
        {"aaaa", "aa", 3, ""},
        {"xaaay", "aa", 2, "ay"},
        {"abc", "", 1, "abc"}, // an empty delimiter never occurs
        {"abc", "", 2, ""},
        {"abc", "$", 0, ""},
        {"", "$", 1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitField(c.text, c.delimiter, c.n), c.field)
            << c.text << " / " << c.delimiter << " / " << c.n;
}

TEST(InvoiceCheckValue, IsTheSizePlusItsRoundedRootInHex) {
    struct Case {
        std::int64_t size;
        const char* value;
    };
    const Case cases[] = {
        {0, "0"},
        {1, "2"},
        {4, "6"},
        {813, "349"},
        {1000, "407"},
        {65535, "100FE"},
        {100019999, "5F6562F"}, // root 10000.9999...: still 10000
        {100020000, "5F65631"}, // root rounds to 10001.0000 before it is cut
        {2147483647, "8000B503"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InvoiceCheckValue(c.size), c.value) << c.size;
}

// The value as its definition writes it: the root in fixed-point text with four decimals, cut at
// the point, added to the size, in upper-case hexadecimal.
std::string ValueThroughTheRootsText(std::int64_t size) {
    char fixed[64];
    std::snprintf(fixed, sizeof fixed, "%5.4f", std::sqrt(static_cast<double>(size)));
    const std::string text = fixed;
    const long long root = std::stoll(text.substr(0, text.find('.')));
    char hex[32];
    std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(size + root));
    return hex;
}

TEST(InvoiceCheckValue, IsWhatTheRootsFourDecimalTextGivesForEveryLength) {
    // Every small length, and the lengths just below and at each square up to the largest
    // checkable file, where a root's fraction comes nearest to rounding up.
    std::vector<std::int64_t> sizes;
    for (std::int64_t size = 0; size <= 70000; ++size)
        sizes.push_back(size);
    for (std::int64_t k = 2; k * k - 3 <= kLargestCheckableInvoice; ++k)
        for (std::int64_t below = 0; below <= 3; ++below)
            sizes.push_back(k * k - below);
    sizes.push_back(kLargestCheckableInvoice);
    for (const std::int64_t size : sizes)
        ASSERT_EQ(InvoiceCheckValue(size), ValueThroughTheRootsText(size)) << size;
}

TEST(SampleInvoice, Is813BytesWhoseValueIs349) {
    EXPECT_EQ(SampleInvoiceLines().Count(), 24);
    EXPECT_EQ(SampleInvoiceText().size(), 813u);
    EXPECT_EQ(SampleInvoiceLines()[20], "CTT*4******Closed~");
    EXPECT_EQ(InvoiceCheckValue(813), "349");
}
