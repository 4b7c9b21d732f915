/*
 * Turns a failure code into a text and throws it as an EBrokerError. RaiseBrokerError settles the
 * code first, taking the socket layer's last error for 0, then looks up the short text in the
 * table, builds the message and throws. For a call cut off by the time limit it also leaves a mark
 * in the transport state, which SendAndReceive checks before it sends the next request.
 */
#include "broker/wire/BrokerError.h"

#include "broker/wire/TransportState.h"
#include "platform/Sockets.h"
#include "platform/Ui.h"

#include <algorithm>
#include <array>

namespace orvek {

namespace {

// The text points at a string literal, so the pointer that FindBrokerErrorText returns stays valid
// for the whole run.
struct ErrorRow {
    int code;
    const char* text;
};

// Sorted by code. The socket layer's rows carry the names of their error constants.
constexpr std::array kErrorTable = {
    ErrorRow{10004, "WSAEINTR"},
    ErrorRow{10014, "WSAEFAULT"},
    ErrorRow{10022, "WSAEINVAL"},
    ErrorRow{10024, "WSAEMFILE"},
    ErrorRow{10035, "WSAEWOULDBLOCK"},
    ErrorRow{10036, "WSAEINPROGRESS"},
    ErrorRow{10037, "WSAEALREADY"},
    ErrorRow{10038, "WSAENOTSOCK"},
    ErrorRow{10039, "WSAEDESTADDRREQ"},
    ErrorRow{10040, "WSAEMSGSIZE"},
    ErrorRow{10041, "WSAEPROTOTYPE"},
    ErrorRow{10042, "WSAENOPROTOOPT"},
    ErrorRow{10043, "WSAEPROTONOSUPPORT"},
    ErrorRow{10044, "WSAESOCKTNOSUPPORT"},
    ErrorRow{10045, "WSAEOPNOTSUPP"},
    ErrorRow{10046, "WSAEPFNOSUPPORT"},
    ErrorRow{10047, "WSAEAFNOSUPPORT"},
    ErrorRow{10048, "WSAEADDRINUSE"},
    ErrorRow{10049, "WSAEADDRNOTAVAIL"},
    ErrorRow{10050, "WSAENETDOWN"},
    ErrorRow{10051, "WSAENETUNREACH"},
    ErrorRow{10052, "WSAENETRESET"},
    ErrorRow{10053, "WSAECONNABORTED"},
    ErrorRow{10054, "WSAECONNRESET"},
    ErrorRow{10055, "WSAENOBUFS"},
    ErrorRow{10056, "WSAEISCONN"},
    ErrorRow{10057, "WSAENOTCONN"},
    ErrorRow{10058, "WSAESHUTDOWN"},
    ErrorRow{10059, "WSAETOOMANYREFS"},
    ErrorRow{10060, "WSAETIMEDOUT"},
    ErrorRow{10061, "WSAECONNREFUSED"},
    ErrorRow{10062, "WSAELOOP"},
    ErrorRow{10063, "WSAENAMETOOLONG"},
    ErrorRow{10064, "WSAEHOSTDOWN"},
    ErrorRow{10065, "WSAEHOSTUNREACH"},
    ErrorRow{10066, "WSAENOTEMPTY"},
    ErrorRow{10067, "WSAEPROCLIM"},
    ErrorRow{10068, "WSAEUSERS"},
    ErrorRow{10069, "WSAEDQUOT"},
    ErrorRow{10070, "WSAESTALE"},
    ErrorRow{10071, "WSAEREMOTE"},
    ErrorRow{10091, "WSASYSNOTREADY"},
    ErrorRow{10092, "WSAVERNOTSUPPORTED"},
    ErrorRow{10093, "WSANOTINITIALISED"},
    ErrorRow{11001, "WSAHOST_NOT_FOUND"},
    ErrorRow{11002, "WSATRY_AGAIN"},
    ErrorRow{11003, "WSANO_RECOVERY"},
    ErrorRow{11004, "WSANO_DATA"},
    ErrorRow{20001, "Insufficient Heap"},
    ErrorRow{20002, "M Error - Use ^KQVR"},
    ErrorRow{20004, "Sign-on was not completed."},
    ErrorRow{20005, "BrokerConnections list could not be created"},
    ErrorRow{20006, "RpcVersion cannot be empty.\rDefault is 0 (zero)."},
    ErrorRow{20007, "Request does not fit the message format"},
    ErrorRow{20100, "System was out of memory, executable file was corrupt, or relocations were "
                    "invalid."},
    ErrorRow{20102, "File was not found."},
    ErrorRow{20103, "Path was not found."},
    ErrorRow{20105, "Attempt was made to dynamically link to a task, or there was a sharing or "
                    "network-protection error."},
    ErrorRow{20106, "Library required separate data segments for each task."},
    ErrorRow{20108, "There was insufficient memory to start the application."},
    ErrorRow{20110, "Windows version was incorrect."},
    ErrorRow{20111, "Executable file was invalid. Either it was not a Windows application or "
                    "there was an error in the .EXE image."},
    ErrorRow{20112, "Application was designed for a different operating system."},
    ErrorRow{20201, "Remote procedure not registered to application."},
};

// The binary search in FindBrokerErrorText needs this order; a row in the wrong place stops the
// build instead of making lookups miss. Equal codes would pass, and the first of them would be
// found.
static_assert(std::is_sorted(kErrorTable.begin(), kErrorTable.end(),
                             [](const ErrorRow& a, const ErrorRow& b) { return a.code < b.code; }));

constexpr int kCancelledBlockingCall = 10004;

} // namespace

EBrokerError::EBrokerError(const std::string& message, std::string action, int code,
                           std::string errorText)
    : Exception(message), Action(std::move(action)), Code(code), ErrorText(std::move(errorText)) {}

const char* FindBrokerErrorText(int code) {
    const auto it = std::lower_bound(kErrorTable.begin(), kErrorTable.end(), code,
                                     [](const ErrorRow& row, int c) { return row.code < c; });
    // lower_bound gives the first row that is not below the code, which may belong to another
    // code: 20003 lands on 20004 and yields nullptr. The end test comes first because a code above
    // 20201 has no row to look at.
    return it != kErrorTable.end() && it->code == code ? it->text : nullptr;
}

std::string BrokerErrorText(int code) {
    const char* text = FindBrokerErrorText(code);
    return text != nullptr ? std::string(text) : std::to_string(code);
}

std::string BrokerErrorMessage(std::string_view action, std::string_view errorText) {
    // For the action "recv" and code 10054 the last two lines read "Function was: recv" and "Error
    // was: WSAECONNRESET".
    std::string message = "Error encountered.\r\nFunction was: ";
    message += action;
    message += "\r\nError was: ";
    message += errorText;
    return message;
}

void RaiseBrokerError(const std::string& action, int code) {
    // The transport shows the hourglass while it works; an error leaves that path early.
    ui::SetCursor(ui::Cursor::Arrow);
    int number = code;
    // A code other than 0, such as 20002 from SendAndReceive, is reported as it is and leaves the
    // socket layer alone.
    if (code == 0) {
        // The error is copied before CancelBlockingCall runs, so the report does not depend on
        // what that call leaves behind. When a late reply does not end in time, ReceiveReply has
        // already replaced 10004 with the timeout code, so that case is not marked as interrupted
        // again.
        number = sock::LastError();
        // The time limit cut the call off; its late reply must be drained before the next.
        if (number == kCancelledBlockingCall)
            Transport().MarkCallInterrupted();
        if (sock::IsBlocking())
            sock::CancelBlockingCall();
    }
    const std::string text = BrokerErrorText(number);
    throw EBrokerError(BrokerErrorMessage(action, text), action, number, text);
}

} // namespace orvek
