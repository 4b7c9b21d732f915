/*
 * Connects the broker's sign-on interface to the Qt windows. One static object is installed; it
 * creates a session for each connect, shows the division window and brings the main window
 * forward. A session builds its sign-on window at once but shows it only when preparation finds
 * that codes are needed. The main window is kept in the current context, not in the installed
 * object.
 */
#include "broker/signon/SignOnWindows.h"

#include "broker/core/SignOnUi.h"
#include "broker/signon/SelDiv.h"
#include "broker/signon/Signon.h"
#include "platform/Context.h"
#include "platform/qt/BoxOwner.h"

#include <QPointer>
#include <QWidget>

namespace orvek {

namespace {

// The windows' part of the context: the application's main window once it exists.
struct MainWindowPart {
    // A QPointer turns null by itself when the window is destroyed, so no stale pointer remains
    // here.
    QPointer<QWidget> window;
};

QPointer<QWidget>& MainWindow() {
    return CurrentContext().Part<MainWindowPart>().window;
}

// One sign-on window for one connect: prepared, shown when needed, released with the session.
class SignOnSession final : public SignOnWindowSession {
public:
    SignOnSession(SignOnUi& ui, TRPCBroker& broker)
        : ui_(ui), window_(std::make_unique<TfrmSignon>(ui::BoxOwner(), &broker)) {
        ui_.BringApplicationToFront();
    }
    SignOnSession(const SignOnSession&) = delete;
    SignOnSession& operator=(const SignOnSession&) = delete;

    // True means signed on. Complete gets there without showing the window; otherwise the window's
    // tag decides, not its dialog result.
    bool Run() override {
        switch (PrepareSignOnWindow(*window_)) {
        case TPrepareOutcome::SetupFailed:
            window_.reset(); // discarded, never shown
            return false;
        case TPrepareOutcome::Complete:
            return true;
        case TPrepareOutcome::WindowNeeded:
            break;
        }
        ui_.BringApplicationToFront();
        window_->exec();
        // An error while the window was being shown could not pass through the event loop, so it
        // was stored and is thrown on to the caller here.
        if (window_->ShowError())
            std::rethrow_exception(window_->ShowError());
        return window_->Tag() == 1;
    }

private:
    SignOnUi& ui_;
    std::unique_ptr<TfrmSignon> window_;
};

class QtSignOnUi final : public SignOnUi {
public:
    std::unique_ptr<SignOnWindowSession> CreateSignOnWindow(TRPCBroker& broker) override {
        return std::make_unique<SignOnSession>(*this, broker);
    }

    std::string ShowDivisionWindow(const std::vector<DivisionEntry>& divisions) override {
        TSelDivForm form(divisions, ui::BoxOwner());
        form.raise();
        form.activateWindow();
        form.exec();
        // Empty when the user cancelled or closed the window.
        return form.SelectedDivisionText();
    }

    bool BringApplicationToFront() override {
        QWidget* main = MainWindow().data();
        const bool mainVisible = main && main->isVisible();
        const bool minimised = main && main->isMinimized();
        // Becomes false only if a minimised window stays minimised after the attempt to restore
        // it; having no main window counts as success.
        bool result = true;
        if (minimised) {
            main->showNormal();
            result = !main->isMinimized();
        }
        // A hidden window is only shown; raising and activating is kept for one that was already
        // visible or minimised on entry.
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
    // Static, because the installed pointer must stay valid after this function returns; a
    // repeated call installs the same object.
    static QtSignOnUi ui;
    InstallSignOnUi(&ui);
}

void SetApplicationMainWindow(QWidget* window) {
    MainWindow() = window;
}
QWidget* ApplicationMainWindow() {
    return MainWindow().data();
}

} // namespace orvek
