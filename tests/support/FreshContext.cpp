// Linked into every test program (orvek_add_test): the listener that gives each case its context.

#include "tests/support/FreshContext.h"

#include "platform/Context.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace orvek::test {

namespace {

// A function-local static is made on first use, so another file's static initializer can call
// OnEveryContext before this file's own have run.
std::vector<std::function<void()>>& SetUps() {
    static std::vector<std::function<void()>> setUps;
    return setUps;
}

class FreshContext final : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override {
        context_ = std::make_unique<Context>();
        // The set-up routines come after this, so they find the new context current.
        current_ = std::make_unique<ScopedContext>(*context_);
        for (const auto& setUp : SetUps())
            setUp();
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        // The scope was built on *context_, so it goes first.
        current_.reset();
        context_.reset();
    }

private:
    std::unique_ptr<Context> context_;
    std::unique_ptr<ScopedContext> current_;
};

// Runs before main; the listener list takes ownership of the listener.
[[maybe_unused]] const bool g_listening = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshContext);
    return true;
}();

} // namespace

void OnEveryContext(std::function<void()> setUp) {
    SetUps().push_back(std::move(setUp));
}

} // namespace orvek::test
