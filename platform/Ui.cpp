#include "platform/Ui.h"

#include "platform/Context.h"
#include "platform/Drives.h"
#include "platform/Errors.h"
#include "platform/Hive.h"
#include "platform/Text.h"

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

// The user interface's part of the context.
struct UiState {
    Backend* backend = nullptr;
    std::string title;
    bool terminate = false;
    std::deque<Answer> answers;
    std::vector<MessageBoxRequest> shown;
    std::string helpFile;
    std::vector<HelpRequest> helpRequests;
};

UiState& State() {
    return CurrentContext().Part<UiState>();
}

} // namespace

void InstallBackend(Backend* backend) {
    State().backend = backend;
}
Backend& CurrentBackend() {
    Backend* backend = State().backend;
    return backend ? *backend : Plain();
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
    return State().title;
}
void SetApplicationTitle(std::string title) {
    State().title = std::move(title);
}

Answer MessageBox(const std::string& text, const std::string& caption, Buttons buttons, Icon icon) {
    UiState& state = State();
    MessageBoxRequest request{text, caption.empty() ? state.title : caption, buttons, icon};
    state.shown.push_back(request);
    if (!state.answers.empty()) {
        const Answer answer = state.answers.front();
        state.answers.pop_front();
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
    State().terminate = true;
    CurrentBackend().Terminate();
}

bool TerminateRequested() {
    return State().terminate;
}
void ResetTerminateRequest() {
    State().terminate = false;
}

namespace {

void RunGuarded(const std::function<void()>& body) {
    // A setting written beside the start that did not reach its file: said at the next action.
    for (const std::string& failure : hive::TakeWriteFailures())
        ReportError(failure);
    try {
        body();
    } catch (const std::exception& e) {
        // Ours, or not (out of memory, a library's error): never into the event loop.
        ReportError(ErrorReportText(e));
    }
}

} // namespace

void Guarded(const std::function<void()>& body) {
    // Each entry from the event loop is a user action (or a timer's tick): settings that another
    // program changed before it are seen from here on, and looked for no more often than this.
    hive::NoticeChanges();
    RunGuarded(body);
}

void GuardedWithinStart(const std::function<void()>& body) {
    RunGuarded(body);
}

const std::string& HelpFile() {
    return State().helpFile;
}
void SetHelpFile(std::string path) {
    State().helpFile = std::move(path);
}

std::string BrokerHelpFile(const std::string& brokerDr) {
    return drives::FileInFolder(brokerDr, "pemlo.hlp");
}

void ShowHelp(int context) {
    UiState& state = State();
    const std::string file = state.helpFile;
    state.helpRequests.push_back({file, context});
    std::error_code ec;
    if (file.empty() || !std::filesystem::is_regular_file(file, ec)) {
        // The file is a native path (UTF-8); the box's text is of the code page.
        MessageBox("The help file " +
                       (file.empty() ? std::string("pemlo.hlp") : Utf8ToCp1252(file)) +
                       " could not be found.",
                   {}, Buttons::Ok, Icon::Warning);
        return;
    }
    CurrentBackend().ShowHelpTopic(file, context);
}

const std::vector<HelpRequest>& HelpRequests() {
    return State().helpRequests;
}
void ClearHelpRequests() {
    State().helpRequests.clear();
}

void QueueAnswer(Answer answer) {
    State().answers.push_back(answer);
}
void ClearQueuedAnswers() {
    State().answers.clear();
}
const std::vector<MessageBoxRequest>& ShownMessageBoxes() {
    return State().shown;
}
void ClearShownMessageBoxes() {
    State().shown.clear();
}

} // namespace orvek::ui
