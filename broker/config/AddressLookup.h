#pragma once
// The asynchronous host lookup behind ResolveAddress. Each open lookup task has its own hidden
// receiver object on the user-interface thread; at most one lookup is pending in the current
// context, which holds the tasks. The lookup waits for its answer with the message loop running
// (so the dialogs stay usable), but never longer than the lookup's time limit (in the program's
// seconds): then the host counts as "Unknown!", and an answer that comes later is dropped.

#include <chrono>
#include <functional>
#include <string>

class QHostInfo;
class QObject;

namespace orvek {

inline constexpr char kUnknownAddress[] = "Unknown!";
inline constexpr char kCallInProgress[] = "Call in Progress";
inline constexpr std::chrono::milliseconds kLookupTimeLimit{10000};

// What starts and abandons host lookups. The answer is handed to `done` on the user-interface
// thread, and never once `receiver` has been destroyed.
class HostResolver {
public:
    virtual ~HostResolver() = default;
    // Returns the handle of the request, as its answer (QHostInfo::lookupId) carries it.
    virtual int Start(const std::string& name, QObject* receiver,
                      std::function<void(const QHostInfo&)> done) = 0;
    virtual void Abort(int request) = 0;
};

// Installs a resolver (not owned); nullptr puts back the one on QHostInfo.
void SetHostResolver(HostResolver* resolver);
// How long a lookup waits for its answer; zero or less puts back kLookupTimeLimit.
void SetLookupTimeLimit(std::chrono::milliseconds limit);

// True when every character is a digit or "."; true for the empty text.
bool IsDottedAddress(const std::string& text);

// Opens a lookup task and returns its number.
int OpenLookupTask();
// Closes the task; a lookup of it still pending is abandoned. Unknown numbers are ignored.
void CloseLookupTask(int task);

// Looks the name up with the task. 0 when `result` holds an outcome: the first IPv4 address in
// dotted notation, the name itself when it is a numeric address already, or "Unknown!" when the
// name resolves to nothing or no answer came in time. -1 when the lookup cannot start: "Call in
// Progress" while another lookup is pending, empty for a task that is not open.
int LookUpHost(int task, const std::string& name, std::string& result);

// The completion of a lookup of the task: ends the pending lookup when it is the answer to it;
// any other answer (a late one, or one for another task) is dropped.
void OnLookupDone(int task, const QHostInfo& info);

// Whether a lookup is waiting for its answer.
bool LookupPending();

} // namespace orvek
