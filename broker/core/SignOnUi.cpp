#include "broker/core/SignOnUi.h"

namespace orvek {

namespace {
SignOnUi* g_ui = nullptr;
} // namespace

void InstallSignOnUi(SignOnUi* ui) {
    g_ui = ui;
}
SignOnUi* CurrentSignOnUi() {
    return g_ui;
}

bool BringApplicationToFront() {
    return g_ui ? g_ui->BringApplicationToFront() : true;
}

} // namespace orvek
