#include "broker/core/SignOnUi.h"

#include "platform/Context.h"

namespace orvek {

namespace {

// The seam's part of the context: the sign-on windows installed, if any.
struct InstalledSignOnUi {
    SignOnUi* ui = nullptr;
};

} // namespace

void InstallSignOnUi(SignOnUi* ui) {
    CurrentContext().Part<InstalledSignOnUi>().ui = ui;
}
SignOnUi* CurrentSignOnUi() {
    return CurrentContext().Part<InstalledSignOnUi>().ui;
}

bool BringApplicationToFront() {
    SignOnUi* ui = CurrentSignOnUi();
    return ui ? ui->BringApplicationToFront() : true;
}

} // namespace orvek
