#include "broker/signon/SignOnCalls.h"

#include "broker/Login.h"
#include "broker/RPCBroker.h"

namespace orvek {

void CallPlain(TRPCBroker& broker, const char* procedure) {
    broker.SetRemoteProcedure(procedure);
    broker.CallProcedure();
}

void CallLiteral(TRPCBroker& broker, const char* procedure, const std::string& value) {
    TParamRecord& p = broker.Param()[0];
    p.Kind = pkLiteral;
    p.Value = value;
    CallPlain(broker, procedure);
}

void CallSecret(TRPCBroker& broker, const char* procedure, const SecretText& secret) {
    // The broker would drop its parameters after the call without wiping them: it keeps them for
    // this call, and they are wiped here.
    const bool clearParameters = broker.ClearParameters();
    broker.SetClearParameters(false);
    const auto wipe = [&] {
        if (broker.Param().Count() > 0)
            WipeText(broker.Param()[0].Value);
        broker.SetClearParameters(clearParameters); // true empties the list
    };
    try {
        TParamRecord& p = broker.Param()[0];
        p.Kind = pkLiteral;
        WipeText(p.Value);
        p.Value.append(secret.view());
        CallPlain(broker, procedure);
    } catch (...) {
        wipe();
        throw;
    }
    wipe();
}

} // namespace orvek
