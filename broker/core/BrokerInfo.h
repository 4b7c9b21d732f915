#pragma once
// The user's details and the keep-alive interval that the server asks for, loaded after a
// windowed sign-on.

namespace orvek {

class TRPCBroker;

inline constexpr int kKeepAliveThreshold = 14;
inline constexpr int kKeepAliveFactorMs = 450;

// The user's details, then "HVN GET BROKER INFO": a first line above 14 sets the keep-alive
// interval to that number x 450 ms (at most what the timer takes). A broker error is shown in a
// message box and the sign-on goes on.
void LoadBrokerInfo(TRPCBroker& broker);

// The keep-alive interval for a server value, clamped to what the timer takes.
int KeepAliveIntervalFor(long long serverValue);

} // namespace orvek
