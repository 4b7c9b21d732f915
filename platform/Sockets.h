#pragma once
// The socket stand-in: POSIX sockets behind the calls and error numbers of Windows Sockets 1.1.
//
// - Each failing call records a last-error number in Windows Sockets numbering (ECONNREFUSED is
//   10061, ECONNRESET 10054, a failed host lookup 11001 to 11004, ...), per thread as there.
// - The layer is started and released with a counted Startup/Cleanup. The last Cleanup closes
//   every socket still open and removes the blocking hook, so nothing of a released layer lingers.
// - Calls block as in blocking mode, but every wait runs through poll: the installed blocking
//   hook is asked when it wants to cut the wait, and a wait it cancels fails with 10004.
// - A socket handle of 0 means "none": descriptor 0 is never handed out, a handle is set to none
//   the moment it is closed, and a call on a handle that is not an open socket of this layer
//   fails with 10038 (WSAENOTSOCK) instead of touching an unrelated descriptor.
// - Sends write every byte and never raise SIGPIPE (EPIPE reads as 10058). IPv4 only.
// - The start count, the hook and the open sockets are a part of the current context
//   (platform/Context.h); the last error and the blocking call are per thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::sock {

using TSocket = int;
inline constexpr TSocket kNoSocket = 0;
inline constexpr int kSocketError = -1;
using Clock = std::chrono::steady_clock;

// Error numbers the transport names itself.
inline constexpr int kWsaEINTR = 10004; // a blocking call was cancelled
inline constexpr int kWsaENOTSOCK = 10038;
inline constexpr int kWsaEMSGSIZE = 10040;
inline constexpr int kWsaEADDRNOTAVAIL = 10049;
inline constexpr int kWsaECONNRESET = 10054;
inline constexpr int kWsaESHUTDOWN = 10058;
inline constexpr int kWsaETIMEDOUT = 10060;
inline constexpr int kWsaECONNREFUSED = 10061;
inline constexpr int kWsaENOTINITIALISED = 10093;
inline constexpr int kWsaEDISCON = 10101; // the peer closed the connection in order
inline constexpr int kWsaHOST_NOT_FOUND = 11001;

// The last error number of the socket layer on this thread (Windows Sockets numbering).
int LastError();
void SetLastError(int code);
// The Windows Sockets number for a POSIX errno value.
int ErrnoToWsa(int error);

// Whether a blocking socket call is in progress, and cancelling it: the waiting call then fails
// with 10004. Cancelling when nothing blocks does nothing.
bool IsBlocking();
void CancelBlockingCall();

// What the layer asks while a blocking call waits. Run is called when the wait starts and again
// whenever the time it last returned has come; it may cancel the call with CancelBlockingCall.
// It returns when it wants to run next, or nothing when not again during this wait.
class BlockingHook {
public:
    virtual ~BlockingHook() = default;
    virtual std::optional<Clock::time_point> Run() = 0;
};

// Counted start and release of the layer; 0 on success, kSocketError with the last error set.
int Startup();
int Cleanup();
// How many Startups are not yet released.
int StartupCount();

// The hook is not owned and must outlive its installation. Both need a started layer.
int SetBlockingHook(BlockingHook* hook);
int UnhookBlockingHook();
BlockingHook* CurrentBlockingHook();

// An IPv4 address and port, both in host byte order.
struct Address {
    std::uint32_t Ip = 0;
    std::uint16_t Port = 0;
};

// A new TCP socket; kNoSocket on failure.
TSocket OpenSocket();
// Connecting to 0.0.0.0 fails with 10049 without reaching anything: the address names no server,
// and Linux would otherwise connect it to this computer.
// With a deadline, a connect not done by then fails with 10060 (WSAETIMEDOUT).
int Connect(TSocket socket, const Address& to,
            std::optional<Clock::time_point> deadline = std::nullopt);
int Bind(TSocket socket, const Address& at);
int Listen(TSocket socket, int backlog);
// Waits for a connection. With a deadline, a wait past it fails with 10060 (WSAETIMEDOUT).
TSocket Accept(TSocket socket, Address* peer,
               std::optional<Clock::time_point> deadline = std::nullopt);
int GetSockName(TSocket socket, Address* local);
// Sends every byte; returns the count, or kSocketError (the bytes sent before the failure are
// gone to the peer).
long Send(TSocket socket, const char* data, std::size_t length);
// Sends the parts one after the other as one stream, without joining them first; the count and
// failures as Send.
long SendParts(TSocket socket, std::span<const std::string_view> parts);
// Waits for data; returns the count (at most length), 0 when the peer has closed the
// connection (the last error then reads 10101), or kSocketError.
long Recv(TSocket socket, char* buffer, std::size_t length);
// Recv for data that cannot be there yet, such as the reply to a request just sent: it waits
// inside the receive, which saves a try that would find nothing and a separate wait. This
// leaves the socket in blocking mode; the layer's other calls never wait in the kernel for it.
// Data that came before a wait cut off at once is still taken, as Recv takes it.
long RecvAfterWait(TSocket socket, char* buffer, std::size_t length);
// The linger option; on with 0 seconds makes the close reset the connection at once.
int SetLinger(TSocket socket, bool on, int seconds);
// Ends both directions of a connection; later sends fail with 10058 (WSAESHUTDOWN).
int Shutdown(TSocket socket);
// Closes the socket and sets the handle to kNoSocket, also when the close fails.
int CloseSocket(TSocket& socket);
// How many sockets of this layer are open.
int OpenSocketCount();

// The local host's name.
int GetHostName(std::string& name);
struct HostEntry {
    std::string OfficialName;
    std::vector<std::uint32_t> Addresses; // host byte order, first one first
};
// The host entry of a name (IPv4 addresses only).
int GetHostByName(const std::string& name, HostEntry& entry);

// Four decimal numbers of 0 to 255 joined by dots, nothing else; nothing otherwise.
std::optional<std::uint32_t> ParseDottedAddress(std::string_view text);
std::string FormatDottedAddress(std::uint32_t ip);

} // namespace orvek::sock
