#pragma once
// The one seam through which the broker reaches the windows of the sign-on: the sign-on window,
// the division window and bringing the application to the front. The widget library installs an
// implementation once; without one the broker signs on without windows only.

#include <memory>
#include <string>
#include <vector>

namespace orvek {

class TRPCBroker;
struct DivisionEntry;

// One sign-on window, created for one connect and released with this object.
class SignOnWindowSession {
public:
    virtual ~SignOnWindowSession() = default;
    // Prepares the window (the server's set-up call) and, when the server needs codes, brings
    // the application to the front and shows the window modally. True when the sign-on
    // completed: the window closed with its completion mark, or the server signed the user on
    // without it. False also when the set-up call failed.
    virtual bool Run() = 0;
};

class SignOnUi {
public:
    virtual ~SignOnUi() = default;
    // Creates the sign-on window (without owner), brings the application to the front and makes
    // the broker the one that signs on; nullptr when there is no sign-on window (the sign-on
    // then does not complete).
    virtual std::unique_ptr<SignOnWindowSession> CreateSignOnWindow(TRPCBroker& broker) = 0;
    // Shows the division window modally over the divisions of a division reply, in reply order.
    // Returns the chosen entry, empty when none was chosen.
    virtual std::string ShowDivisionWindow(const std::vector<DivisionEntry>& divisions) = 0;
    // Restores and raises the application's main window; true on success.
    virtual bool BringApplicationToFront() = 0;
};

// Installs the implementation (not owned); nullptr removes it.
void InstallSignOnUi(SignOnUi* ui);
SignOnUi* CurrentSignOnUi();

// Restores and raises the application's main window (through the installed sign-on windows);
// true without windows.
bool BringApplicationToFront();

} // namespace orvek
