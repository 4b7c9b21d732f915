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
        // Inputs can be long: the start of the detail is enough to find the place.
        std::fprintf(stderr, "%s: %s %.300s\n", target, what, detail.c_str());
        std::abort();
    }
};

} // namespace orvek::fuzz
