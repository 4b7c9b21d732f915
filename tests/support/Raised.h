#pragma once
// The exception a call raises, for tests that check more of it than its kind.

#include <gtest/gtest.h>

#include <source_location>
#include <string>
#include <type_traits>
#include <utility>

namespace orvek::test {

// What Raised returns when nothing was raised: an E whose message says so, so that the checks
// that follow fail as well instead of reading an empty error.
template <class E> E NothingRaised() {
    static const std::string text = "(nothing was raised)";
    if constexpr (std::is_constructible_v<E, const std::string&>)
        return E(text);
    else
        return E(text, "", 0, ""); // the broker error: message, action, code, error text
}

// The E that `call` raises. When it returns normally the test fails (at the caller's line);
// an exception of another kind is not caught, so the test fails with it.
template <class E, class Call>
E Raised(Call&& call, std::source_location where = std::source_location::current()) {
    try {
        std::forward<Call>(call)();
    } catch (const E& e) {
        return e;
    }
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
        << "nothing was raised, expected " << ::testing::internal::GetTypeName<E>();
    return NothingRaised<E>();
}

} // namespace orvek::test
