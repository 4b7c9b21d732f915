#include "broker/core/ClientAgent.h"

#include "broker/core/RPCBroker.h"
#include "broker/settings/Registry.h"
#include "platform/Drives.h"
#include "platform/Process.h"

namespace orvek {

std::string ClientAgentPath(const std::string& brokerDr) {
    return drives::FileInFolder(brokerDr, kClientAgentProgram);
}

int StartClientAgent(const std::string& programPath, TShowState /*showState*/) {
    // There is no window to show or keep inactive here, and no "idle" to wait for.
    return process::StartDetached(programPath);
}

void StartClientAgentFromRegistry() {
    const std::string folder = RegistryRead(HKEY_LOCAL_MACHINE, kBrokerKey, "BrokerDr");
    const std::string program = ClientAgentPath(folder);
    if (!program.empty())
        StartClientAgent(program, ssShowNoActivate);
}

} // namespace orvek
