#include "tests/signon/SignOnTestSupport.h"

#include <gtest/gtest.h>

namespace orvek::test {

void EnsureApplication() {
    if (QApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "signon_tests";
    static char* argv[] = {name, nullptr};
    // Kept for the life of the process: destroying it among the static objects at exit would
    // run after parts of Qt are gone.
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

namespace {
// The widgets need a QApplication before any fixture could make a plain QCoreApplication.
class ApplicationEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { EnsureApplication(); }
};
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);
} // namespace

} // namespace orvek::test

// Fontconfig keeps its font cache for the life of the process and never frees it; the leak
// checker would report that cache at exit in every test that draws text.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
