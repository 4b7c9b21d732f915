// The main of widget tests: one QApplication (offscreen, set by the test environment) for all.

#include "platform/Ui.h"
#include "platform/qt/QtUi.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Test discovery runs the executable without the test environment: still no display needed.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    orvek::ui::InstallQtBackend();
    orvek::ui::SetApplicationTitle("KESTRANE UPLOAD");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
