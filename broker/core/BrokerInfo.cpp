/*
 * Loads the user's details, then asks the server for a keep-alive value through the broker's own
 * call settings, leaving its procedure name changed.
 */
#include "broker/core/BrokerInfo.h"

#include "broker/core/RPCBroker.h"
#include "broker/core/SignOnProcs.h"
#include "broker/wire/BrokerError.h"
#include "platform/Errors.h"
#include "platform/Ui.h"

#include <QTimer>

#include <climits>
#include <string>

namespace orvek {

int KeepAliveIntervalFor(long long serverValue) {
    // Multiplied as long long so the product can pass INT_MAX before it is clamped; 15 gives 6750.
    const long long ms = serverValue * kKeepAliveFactorMs;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void LoadBrokerInfo(TRPCBroker& broker) {
    // Outside the try, so an error raised here reaches the caller.
    LoadUserInfo(broker);
    try {
        broker.SetRemoteProcedure("HVN GET BROKER INFO");
        broker.CallProcedure();
        if (broker.Results().Count() > 0) {
            const long long value = StrToInt(broker.Results()[0]);
            if (value > kKeepAliveThreshold)
                broker.KeepAliveTimer().setInterval(KeepAliveIntervalFor(value));
        }
    } catch (const EBrokerError& e) {
        ui::MessageBox(std::string("A problem was encountered getting Broker information.  ") +
                       e.what());
    }
}

} // namespace orvek
