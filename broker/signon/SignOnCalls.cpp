/*
 * Thin helpers that fill in the broker's procedure and first parameter and then make the call.
 */
#include "broker/signon/SignOnCalls.h"

#include "broker/core/Login.h"
#include "broker/core/RPCBroker.h"
#include "broker/core/SignOnCalls.h"
#include "broker/core/SignOnProcs.h"

namespace orvek {

void CallPlain(TRPCBroker& broker, const char* procedure) {
    broker.SetRemoteProcedure(procedure);
    broker.CallProcedure();
}

void CallLiteral(TRPCBroker& broker, const char* procedure, const std::string& value) {
    // The parameter has to be in place before CallPlain, which names the procedure and calls it at
    // once.
    TParamRecord& p = broker.Param()[0];
    p.Kind = pkLiteral;
    p.Value = value;
    CallPlain(broker, procedure);
}

void CallSecret(TRPCBroker& broker, const char* procedure, const SecretText& secret) {
    CallWithSecret(broker, procedure, secret.view());
}

} // namespace orvek
