// Widget tests that link this run with the user-interface back end the program installs: real
// message boxes, the override cursor and a queued quit, under the program's title, in every
// case's context. Without it they keep the plain back end (messages answered with the default
// button).

#include "platform/Ui.h"
#include "platform/qt/QtUi.h"
#include "tests/support/FreshContext.h"

namespace {

[[maybe_unused]] const bool g_installed = [] {
    orvek::test::OnEveryContext([] {
        orvek::ui::InstallQtBackend();
        orvek::ui::SetApplicationTitle("KESTRANE UPLOAD");
    });
    return true;
}();

} // namespace
