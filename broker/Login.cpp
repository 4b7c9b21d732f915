#include "broker/Login.h"

#include "broker/wire/BrokerError.h"

#include <algorithm>

namespace orvek {

namespace {
// The codes should not outlive their object in freed memory.
void Wipe(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}
} // namespace

TOrvekLogin::TOrvekLogin(TRPCBroker* /*owner*/) {}

TOrvekLogin::~TOrvekLogin() {
    Wipe(accessCode_);
    Wipe(verifyCode_);
}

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
