#pragma once
// Starting a program as a process of its own.

#include <string>

namespace orvek::process {

// Starts the program file at the path (not searched for on the program path) without arguments
// and does not wait for it; it inherits none of this process's files beyond standard input,
// output and error, and is reaped when it ends. Returns 0, or the system's error number (a path
// that is not a regular file gives ENOENT or EACCES).
int StartDetached(const std::string& programPath);

} // namespace orvek::process
