#pragma once
// The broker's exception and the one routine that raises it. Every failure of the transport,
// and a few of the broker component itself, end here.

#include "platform/Errors.h"

#include <string>
#include <string_view>

namespace orvek {

// Codes of the broker itself (the socket layer's codes are its own, 10004 to 11004).
inline constexpr int kErrInsufficientHeap = 20001;
inline constexpr int kErrMError = 20002;
inline constexpr int kErrSignonNotCompleted = 20004;
inline constexpr int kErrConnectionsList = 20005;
inline constexpr int kErrEmptyRpcVersion = 20006;
inline constexpr int kErrMessageFormat = 20007;
inline constexpr int kErrRpcNotRegistered = 20201;

class EBrokerError : public Exception {
public:
    EBrokerError(const std::string& message, std::string action, int code, std::string errorText);

    std::string Action;    // the operation that failed, as the caller named it; may be empty
    int Code = 0;          // the error number
    std::string ErrorText; // the short text for Code, or Code in decimal
};

// The short text of the error table for a code; nullptr when the table has no row for it.
const char* FindBrokerErrorText(int code);
// The short text for a code: the table's row, or the code in decimal.
std::string BrokerErrorText(int code);
// "Error encountered." CR LF "Function was: " action CR LF "Error was: " errorText
std::string BrokerErrorMessage(std::string_view action, std::string_view errorText);

// Sets the cursor back to the arrow and raises EBrokerError. Code 0 means the socket layer's
// last error; when that is 10004 (a cancelled blocking call) the transport's CallInterrupted is
// set, and a blocking call still in progress is cancelled.
[[noreturn]] void RaiseBrokerError(const std::string& action, int code);

} // namespace orvek
