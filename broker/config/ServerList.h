#pragma once
// The server list: the machine-wide servers, then the user's own, shown in the Connect To dialog
// with the port and the looked-up address of the selected one.

#include <string>

namespace orvek {

// Shows the Connect To dialog. 1 when the user confirmed: host and port then hold the chosen
// entry's pieces; 2 when the user cancelled: host and port are left as they were.
int SelectServer(std::string& host, std::string& port);

// The address text to show for a host: a dotted address, or a status text ("Unknown!",
// "Call in Progress"). The message loop runs while the lookup waits.
std::string ResolveAddress(const std::string& host);

} // namespace orvek
