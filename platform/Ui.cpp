#include "platform/Ui.h"

#include "platform/Drives.h"
#include "platform/Errors.h"

#include <deque>
#include <filesystem>
#include <iostream>

namespace orvek::ui {

namespace {

// Without a user interface: the cursor is remembered, messages go to standard error and are
// answered with the default button.
class PlainBackend final : public Backend {
public:
    Cursor GetCursor() override { return cursor_; }
    void SetCursor(Cursor cursor) override { cursor_ = cursor; }
    void ProcessMessages() override {}
    Answer ShowMessageBox(const MessageBoxRequest& request) override {
        std::cerr << "[" << request.caption << "] " << request.text << '\n';
        switch (request.buttons) {
        case Buttons::YesNo:
        case Buttons::YesNoCancel:
            return Answer::Yes;
        case Buttons::RetryCancel:
            return Answer::Retry;
        case Buttons::AbortRetryIgnore:
            return Answer::Abort;
        default:
            return Answer::Ok;
        }
    }
    void Terminate() override {}

private:
    Cursor cursor_ = Cursor::Arrow;
};

PlainBackend& Plain() {
    static PlainBackend plain;
    return plain;
}

Backend* g_backend = nullptr;
std::string g_title;
bool g_terminate = false;
std::deque<Answer> g_answers;
std::vector<MessageBoxRequest> g_shown;
std::string g_helpFile;
std::vector<HelpRequest> g_helpRequests;

} // namespace

void InstallBackend(Backend* backend) {
    g_backend = backend;
}
Backend& CurrentBackend() {
    return g_backend ? *g_backend : Plain();
}

Cursor GetCursor() {
    return CurrentBackend().GetCursor();
}
void SetCursor(Cursor cursor) {
    CurrentBackend().SetCursor(cursor);
}
BusyCursor::BusyCursor(bool wanted) : changed_(wanted && GetCursor() == Cursor::Arrow) {
    if (changed_)
        SetCursor(Cursor::HourGlass);
}

BusyCursor::~BusyCursor() {
    Restore();
}

void BusyCursor::Restore() {
    if (changed_ && GetCursor() != Cursor::Arrow)
        SetCursor(Cursor::Arrow);
    changed_ = false;
}

void ProcessMessages() {
    CurrentBackend().ProcessMessages();
}

const std::string& ApplicationTitle() {
    return g_title;
}
void SetApplicationTitle(std::string title) {
    g_title = std::move(title);
}

Answer MessageBox(const std::string& text, const std::string& caption, Buttons buttons, Icon icon) {
    MessageBoxRequest request{text, caption.empty() ? g_title : caption, buttons, icon};
    g_shown.push_back(request);
    if (!g_answers.empty()) {
        const Answer answer = g_answers.front();
        g_answers.pop_front();
        return answer;
    }
    return CurrentBackend().ShowMessageBox(request);
}

void ShowMessage(const std::string& text) {
    MessageBox(text);
}

void ReportError(const std::string& message) {
    MessageBox(message, {}, Buttons::Ok, Icon::Error);
}

void TerminateApplication() {
    g_terminate = true;
    CurrentBackend().Terminate();
}

bool TerminateRequested() {
    return g_terminate;
}
void ResetTerminateRequest() {
    g_terminate = false;
}

void Guarded(const std::function<void()>& body) {
    try {
        body();
    } catch (const Exception& e) {
        ReportError(e.what());
    } catch (const std::exception& e) {
        // Not one of ours (out of memory, a library's error): still never into the event loop.
        ReportError(e.what());
    }
}

const std::string& HelpFile() {
    return g_helpFile;
}
void SetHelpFile(std::string path) {
    g_helpFile = std::move(path);
}

std::string BrokerHelpFile(const std::string& brokerDr) {
    return drives::FileInFolder(brokerDr, "pemlo.hlp");
}

void ShowHelp(int context) {
    g_helpRequests.push_back({g_helpFile, context});
    std::error_code ec;
    if (g_helpFile.empty() || !std::filesystem::is_regular_file(g_helpFile, ec)) {
        MessageBox("The help file " + (g_helpFile.empty() ? std::string("pemlo.hlp") : g_helpFile) +
                       " could not be found.",
                   {}, Buttons::Ok, Icon::Warning);
        return;
    }
    CurrentBackend().ShowHelpTopic(g_helpFile, context);
}

const std::vector<HelpRequest>& HelpRequests() {
    return g_helpRequests;
}
void ClearHelpRequests() {
    g_helpRequests.clear();
}

void QueueAnswer(Answer answer) {
    g_answers.push_back(answer);
}
void ClearQueuedAnswers() {
    g_answers.clear();
}
const std::vector<MessageBoxRequest>& ShownMessageBoxes() {
    return g_shown;
}
void ClearShownMessageBoxes() {
    g_shown.clear();
}

} // namespace orvek::ui
