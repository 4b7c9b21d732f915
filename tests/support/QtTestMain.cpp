// The main of tests that need Qt: one application object for the whole run, created before any
// test and destroyed after the last. Built twice: with ORVEK_TEST_WIDGETS a QApplication (drawn
// offscreen), else a QCoreApplication for the timers and event loop of the Qt Core layers.

#include <gtest/gtest.h>

#ifdef ORVEK_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
    // No display is ever needed, whether or not the test environment says so.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#ifdef ORVEK_TEST_WIDGETS
// Fontconfig keeps its font cache for the life of the process and never frees it; the leak
// checker would report that cache at exit in every test that draws text.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
#endif
