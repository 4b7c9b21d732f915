/*
 * Saves a broker's call settings at construction and puts them back at most once, by Restore or
 * the destructor, using setters that can themselves clear data.
 */
#include "broker/core/KeptCallSettings.h"

#include "broker/core/RPCBroker.h"

namespace orvek {

KeptCallSettings::KeptCallSettings(TRPCBroker& broker, Scope scope)
    : broker_(broker), scope_(scope), procedure_(broker.RemoteProcedure()),
      version_(broker.RpcVersion()), clearParameters_(broker.ClearParameters()),
      clearResults_(broker.ClearResults()), kernelLogIn_(broker.KernelLogIn()),
      logIn_(&broker.LogIn()) {
    param_.Assign(broker.Param());
}

KeptCallSettings::~KeptCallSettings() {
    try {
        Restore();
    } catch (...) {
        // Nothing may leave a destructor; what could not be put back stays as the calls left it.
    }
}

void KeptCallSettings::Restore() {
    if (restored_)
        return;
    // Set before the work, so a Restore that throws partway is not repeated by the destructor.
    restored_ = true;
    // Must precede the parameter Assign: setting this flag to true empties Param.
    broker_.SetClearParameters(clearParameters_);
    if (scope_ == Scope::SignOn)
        broker_.SetClearResults(clearResults_);
    broker_.Param().Assign(param_);
    broker_.SetRemoteProcedure(procedure_);
    broker_.SetRpcVersion(version_);
    if (scope_ == Scope::SignOn) {
        broker_.SetKernelLogIn(kernelLogIn_);
        broker_.SetLogIn(logIn_);
        broker_.Results().Clear();
    }
}

} // namespace orvek
