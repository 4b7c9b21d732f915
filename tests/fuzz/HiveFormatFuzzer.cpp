// The hive file's text format: whatever it accepts, it writes back so that reading the written
// text gives the same keys, values and comments, and writing that again gives the same text.
// What it refuses, it refuses with its own error and nothing else.

#include "platform/Errors.h"
#include "platform/Hive.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using orvek::hive::Hive;

void Check(bool ok, const char* what, const std::string& detail = {}) {
    if (!ok) {
        std::fprintf(stderr, "hive format: %s %s\n", what, detail.c_str());
        std::abort();
    }
}

void Same(const Hive& a, const Hive& b) {
    Check(a.Keys().size() == b.Keys().size(), "the number of keys changed");
    for (std::size_t k = 0; k < a.Keys().size(); ++k) {
        const auto& x = a.Keys()[k];
        const auto& y = b.Keys()[k];
        Check(x.path == y.path, "key path changed:", x.path + " -> " + y.path);
        Check(x.comments == y.comments, "the comments above a key changed:", x.path);
        Check(x.values.size() == y.values.size(), "the number of values changed in", x.path);
        for (std::size_t v = 0; v < x.values.size(); ++v) {
            const auto& p = x.values[v];
            const auto& q = y.values[v];
            Check(p.name == q.name, "value name changed:", p.name + " -> " + q.name);
            Check(p.type == q.type, "value type changed:", p.name);
            Check(p.data == q.data, "value data changed:", p.name);
            Check(p.comments == q.comments, "the comments above a value changed:", p.name);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    std::string written;
    Hive first("HKEY_LOCAL_MACHINE");
    try {
        first = Hive::Parse(text, "HKEY_LOCAL_MACHINE", "fuzz.reg");
    } catch (const orvek::ERegistryError&) {
        return 0; // refused, with the file and line named
    }
    written = first.Serialize();
    Hive second("HKEY_LOCAL_MACHINE");
    try {
        second = Hive::Parse(written, "HKEY_LOCAL_MACHINE", "fuzz.reg");
    } catch (const orvek::ERegistryError& e) {
        Check(false, "what it wrote does not read back:", e.what());
    }
    Same(first, second);
    Check(second.Serialize() == written, "writing what it read back gives another text");
    return 0;
}
