#pragma once
// The list of network (socket) errors that "Error Messages" shows in ListBox2: each error's
// constant name, a few lines saying what it means, and a separator line.

#include <string>
#include <vector>

namespace orvek::app {

const std::vector<std::string>& SocketErrorList();

} // namespace orvek::app
