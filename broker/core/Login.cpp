/*
 * Reports a failed sign-on and files user reply lines into their fields.
 */
#include "broker/core/Login.h"

#include "broker/wire/BrokerError.h"

namespace orvek {

TOrvekLogin::TOrvekLogin(TRPCBroker* /*owner*/) {}

TOrvekLogin::~TOrvekLogin() = default;

void TOrvekLogin::SignOnFailed() {
    if (OnFailedSignOn) {
        OnFailedSignOn(*this);
        return;
    }
    RaiseBrokerError("", kErrSignonNotCompleted);
}

void TOrvekUser::SetLine(int line, const std::string& value) {
    std::string* const fields[] = {&infoLine0_, &infoLine1_, &infoLine2_, &division_,
                                   &infoLine4_, &infoLine5_, &infoLine6_, &infoLine7_};
    if (line >= 0 && line < 8)
        *fields[line] = value;
}

} // namespace orvek
