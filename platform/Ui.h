#pragma once
// The seams through which the library and the application reach the user interface: the mouse
// cursor, message pumping, message boxes, the general error report and terminating the
// application. The plain back end here serves the Qt-free layers and their tests; the
// application installs the Qt back end (platform/qt/QtUi.h).

#include <functional>
#include <string>
#include <vector>

namespace orvek {

class Exception;

namespace ui {

enum class Cursor { Arrow, HourGlass };

// Buttons and icons of a message box, and its answers.
enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };
enum class Icon { None, Information, Warning, Error, Question };
enum class Answer { Ok, Cancel, Yes, No, Retry, Abort, Ignore };

struct MessageBoxRequest {
    std::string text;
    std::string caption;
    Buttons buttons = Buttons::Ok;
    Icon icon = Icon::None;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual Cursor GetCursor() = 0;
    virtual void SetCursor(Cursor cursor) = 0;
    virtual void ProcessMessages() = 0;
    virtual Answer ShowMessageBox(const MessageBoxRequest& request) = 0;
    virtual void Terminate() = 0;
    // Opens a topic of a help file that exists. The plain back end does nothing.
    virtual void ShowHelpTopic(const std::string& /*file*/, int /*context*/) {}
};

// Installs a back end (not owned); nullptr puts the plain one back.
void InstallBackend(Backend* backend);
Backend& CurrentBackend();

Cursor GetCursor();
void SetCursor(Cursor cursor);
// Shows the hourglass for its lifetime if the arrow was shown, and puts the arrow back on every
// way out (unless something else has already done so). A busy cursor that is not wanted does
// nothing at all.
class BusyCursor {
public:
    explicit BusyCursor(bool wanted = true);
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
    // The arrow again before the end of the lifetime (for a message box in between).
    void Restore();

private:
    bool changed_ = false;
};

// Lets the event loop handle what is waiting (no-op without a user interface).
void ProcessMessages();

const std::string& ApplicationTitle();
void SetApplicationTitle(std::string title);

// A message box; the caption defaults to the application title.
Answer MessageBox(const std::string& text, const std::string& caption = {},
                  Buttons buttons = Buttons::Ok, Icon icon = Icon::None);
// A plain message box with the application title and an OK button.
void ShowMessage(const std::string& text);

// The application's general error report: a message box with the error's text, captioned with
// the application title. The program goes on.
void ReportError(const std::string& message);

// Asks the event loop to stop once the current handler has returned. Works before the loop has
// started as well.
void TerminateApplication();
bool TerminateRequested();

// Runs an entry point that the event loop calls; an error that escapes it goes to ReportError.
// Nothing escapes into the event loop. Each run begins a user action (hive::NoticeChanges).
void Guarded(const std::function<void()>& body);
// The same for a window's own start-up handler, run from its making: still the start, not an
// entry from the event loop, so the settings read moments before are not looked at again.
void GuardedWithinStart(const std::function<void()>& body);

// The application's help file: a path on this machine, empty when none is set. Windows keep the
// old name while they show their own help file and put it back when they close.
const std::string& HelpFile();
void SetHelpFile(std::string path);
// "pemlo.hlp" in the folder that the "BrokerDr" setting names (see drives::FileInFolder).
std::string BrokerHelpFile(const std::string& brokerDr);
// Opens topic `context` of the application's help file. A file that is not set or does not
// exist is said in a message box naming it.
void ShowHelp(int context);

// Test hooks. Queued answers are consumed in order by the next message boxes, which are then not
// shown; every message box is recorded while recording is on.
void QueueAnswer(Answer answer);
void ClearQueuedAnswers();
const std::vector<MessageBoxRequest>& ShownMessageBoxes();
void ClearShownMessageBoxes();
void ResetTerminateRequest();
struct HelpRequest {
    std::string file;
    int context;
};
const std::vector<HelpRequest>& HelpRequests();
void ClearHelpRequests();

} // namespace ui
} // namespace orvek
