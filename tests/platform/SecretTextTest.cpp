#include "platform/SecretText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace orvek {
namespace {

bool Holds(const char* bytes, std::size_t size, char c) {
    return std::count(bytes, bytes + size, c) > 0;
}

// Whether the bytes hold the whole secret. The object's own storage also holds a pointer, whose
// bytes may by chance equal one of the secret's letters, but never seven of them in a row.
bool HoldsText(const unsigned char* bytes, std::size_t size, std::string_view text) {
    return std::string_view(reinterpret_cast<const char*>(bytes), size).find(text) !=
           std::string_view::npos;
}

// A short secret lives inside the object itself, so the object's own storage shows whether it
// was wiped: after destruction and after being moved from, none of its bytes remain.
TEST(SecretTextTest, ShortSecretLeavesNothingInTheObjectWhenDestroyedOrMovedFrom) {
    alignas(SecretText) unsigned char storage[sizeof(SecretText)];
    auto* secret = new (storage) SecretText(std::string_view("QQQQQQQ"));
    ASSERT_TRUE(HoldsText(storage, sizeof storage, "QQQQQQQ"));
    secret->~SecretText();
    // Not even a part of it is left: no run of three of its letters.
    EXPECT_FALSE(HoldsText(storage, sizeof storage, "QQQ"));

    secret = new (storage) SecretText(std::string_view("WWWWWWW"));
    SecretText moved(std::move(*secret));
    EXPECT_EQ(moved, "WWWWWWW");
    EXPECT_FALSE(HoldsText(storage, sizeof storage, "WWW"));
    SecretText assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned, "WWWWWWW");
    EXPECT_TRUE(moved.empty());
    secret->~SecretText();
}

// A text handed over by value is wiped where it was: the caller keeps no copy.
TEST(SecretTextTest, TakingATextOverWipesTheSource) {
    std::string shortText = "EEEEEEE"; // inside the string object
    SecretText fromShort(std::move(shortText));
    EXPECT_EQ(fromShort, "EEEEEEE");
    EXPECT_FALSE(Holds(shortText.data(), shortText.capacity(), 'E'));

    SecretText replaced(std::string_view("old"));
    std::string longText(40, 'R');
    replaced.Assign(std::move(longText));
    EXPECT_EQ(replaced, std::string(40, 'R'));
    EXPECT_FALSE(Holds(longText.data(), longText.capacity(), 'R'));
}

// In-place changes keep the buffer and leave none of the dropped bytes in it.
TEST(SecretTextTest, ShorterTextsStayInTheirBufferAndTheRestIsWiped) {
    SecretText secret(std::string(40, 'x'));
    const char* buffer = secret.data();
    const std::size_t capacity = secret.capacity();

    secret.Truncate(30);
    secret.PopBack();
    EXPECT_EQ(secret.size(), 29u);
    EXPECT_EQ(std::count(buffer, buffer + capacity, 'x'), 29);

    secret.Assign(secret.view().substr(20, 5)); // a part of itself
    EXPECT_EQ(secret, "xxxxx");

    SecretText same(std::string(40, 'y'));
    const char* sameBuffer = same.data();
    same.Assign("zz");
    ASSERT_EQ(same.data(), sameBuffer);
    EXPECT_EQ(same, "zz");
    EXPECT_EQ(std::count(sameBuffer, sameBuffer + 40, 'y'), 0);
    same.Clear();
    EXPECT_TRUE(same.empty());
    EXPECT_EQ(std::count(sameBuffer, sameBuffer + 40, 'z'), 0);
}

TEST(SecretTextTest, AppendingGrowsAndKeepsTheText) {
    SecretText secret;
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        const char c = static_cast<char>('a' + i % 26);
        secret.Append(c);
        expected += c;
    }
    secret.Append(std::string_view(";tail"));
    expected += ";tail";
    EXPECT_EQ(secret.view(), expected);
    const SecretText copy(secret);
    EXPECT_EQ(copy, secret);
    EXPECT_NE(copy.data(), secret.data());
}

} // namespace
} // namespace orvek
