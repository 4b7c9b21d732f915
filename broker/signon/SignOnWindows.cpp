#include "broker/signon/SignOnWindows.h"

#include "broker/SignOnUi.h"
#include "broker/signon/SelDiv.h"

#include <QPointer>
#include <QWidget>

namespace orvek {

namespace {

QPointer<QWidget> g_mainWindow;

class QtSignOnUi final : public SignOnUi {
public:
    std::unique_ptr<SignOnWindowSession> CreateSignOnWindow(TRPCBroker& /*broker*/) override {
        // The sign-on window arrives with its own unit; until then a windowed sign-on does not
        // complete.
        return nullptr;
    }

    void ShowDivisionWindow() override {
        TSelDivForm form(nullptr);
        form.raise();
        form.activateWindow();
        form.exec();
    }

    bool BringApplicationToFront() override {
        QWidget* main = g_mainWindow.data();
        const bool mainVisible = main && main->isVisible();
        const bool minimised = main && main->isMinimized();
        bool result = true;
        if (minimised) {
            main->showNormal();
            result = !main->isMinimized();
        }
        if (main && !mainVisible && !minimised)
            main->show();
        if (main && (mainVisible || minimised)) {
            main->raise();
            main->activateWindow();
        }
        return result;
    }
};

} // namespace

void InstallSignOnWindows() {
    static QtSignOnUi ui;
    InstallSignOnUi(&ui);
}

void SetApplicationMainWindow(QWidget* window) {
    g_mainWindow = window;
}
QWidget* ApplicationMainWindow() {
    return g_mainWindow.data();
}

} // namespace orvek
