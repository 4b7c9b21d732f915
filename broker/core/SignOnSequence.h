#pragma once
// The sign-on sequence run while a link is set up.

namespace orvek {

class TRPCBroker;

// Signs the broker on over the link being set up (Connecting is set). The broker's procedure,
// parameters, clear flags, KernelLogIn and LogIn are kept aside and put back afterwards, also
// when a step fails. EBrokerError 20004 when the sign-on did not complete.
void PerformSignOn(TRPCBroker& broker);

} // namespace orvek
