#include "broker/Login.h"

#include "broker/wire/BrokerError.h"

#include <string.h> // explicit_bzero

namespace orvek {

void SecureClear(std::string& secret) {
    // Within its capacity the text does not move: the whole buffer is overwritten, also what an
    // earlier, longer secret left beyond the current length.
    secret.resize(secret.capacity());
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

void ReplaceSecret(std::string& secret, const std::string& value) {
    if (&secret == &value)
        return;
    SecureClear(secret);
    secret.assign(value);
}

TOrvekLogin::TOrvekLogin(TRPCBroker* /*owner*/) {}

TOrvekLogin::~TOrvekLogin() {
    // The codes must not outlive their object in freed memory.
    SecureClear(accessCode_);
    SecureClear(verifyCode_);
    SecureClear(appHandle_);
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
