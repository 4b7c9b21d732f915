// Widget tests that link this run with the user-interface back end the program installs: real
// message boxes, the override cursor and a queued quit, under the program's title. Without it
// they keep the plain back end (messages answered with the default button).

#include "platform/Ui.h"
#include "platform/qt/QtUi.h"

#include <gtest/gtest.h>

namespace {

class QtBackendEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        orvek::ui::InstallQtBackend();
        orvek::ui::SetApplicationTitle("KESTRANE UPLOAD");
    }
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new QtBackendEnvironment);

} // namespace
