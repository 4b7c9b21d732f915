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
    const auto wipe = [&] {
        // A broker that keeps its parameters still holds the copy.
        if (broker.Param().Count() > 0)
            WipeText(broker.Param()[0].Value);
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
