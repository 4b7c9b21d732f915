// The proxy attempt of a build without single sign-on: never signed on, no failures.

#include "broker/signon/SingleSignOn.h"

namespace orvek {

bool TryProxySignOn(TRPCBroker& /*broker*/) {
    return false;
}

} // namespace orvek
