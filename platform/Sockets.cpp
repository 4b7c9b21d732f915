#include "platform/Sockets.h"

namespace orvek::sock {

namespace {
// The transport runs on one thread (the user-interface thread), as the original layer did.
int g_lastError = 0;
bool g_blocking = false;
bool g_cancelled = false;
} // namespace

int LastError() { return g_lastError; }
void SetLastError(int code) { g_lastError = code; }
bool IsBlocking() { return g_blocking; }
void CancelBlockingCall() { g_cancelled = true; }

} // namespace orvek::sock
