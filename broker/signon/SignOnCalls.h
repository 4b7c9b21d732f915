#pragma once
// The calls the sign-on windows make: a procedure with no parameter or one literal.

#include "platform/SecretText.h"

#include <string>

namespace orvek {

class TRPCBroker;

// Calls the procedure with no parameter; the reply is in Results.
void CallPlain(TRPCBroker& broker, const char* procedure);
// Calls the procedure with one literal parameter.
void CallLiteral(TRPCBroker& broker, const char* procedure, const std::string& value);
// The same for a parameter that carries a secret: the broker's copies of it (the parameter, the
// request) are wiped, also when the call fails.
void CallSecret(TRPCBroker& broker, const char* procedure, const SecretText& secret);

} // namespace orvek
