#pragma once
// The socket stand-in: POSIX sockets behind the calls and error numbers of Windows Sockets 1.1.
// Each failing step records a last-error number in Windows Sockets numbering.

namespace orvek::sock {

// The last error number of the socket layer (Windows Sockets numbering, e.g. 10061).
int LastError();
void SetLastError(int code);

// Whether a blocking socket call is in progress, and cancelling it (the waiting call then fails
// with 10004).
bool IsBlocking();
void CancelBlockingCall();

} // namespace orvek::sock
