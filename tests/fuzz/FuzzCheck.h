#pragma once
// What a fuzz target does when a property fails: name the target and the property, show the
// detail and abort, so that libFuzzer keeps the input. A target holds one checker:
//     constexpr orvek::fuzz::Checker Check{"invoice lines"};

#include <cstdio>
#include <cstdlib>
#include <string>

namespace orvek::fuzz {

struct Checker {
    const char* target;

    void operator()(bool ok, const char* what, const std::string& detail = {}) const {
        if (ok)
            return;
        std::fprintf(stderr, "%s: %s %s\n", target, what, detail.c_str());
        std::abort();
    }
};

} // namespace orvek::fuzz
