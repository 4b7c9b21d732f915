#pragma once
// The connecting half of the broker, one file a job: the connection list, the sign-on sequence,
// the broker information, the client agent and bringing the application to the front.
// TRPCBroker::SetConnected is in broker/core/BrokerConnect.cpp.

#include "broker/core/BrokerConnections.h"
#include "broker/core/BrokerInfo.h"
#include "broker/core/ClientAgent.h"
#include "broker/core/SignOnSequence.h"
#include "broker/core/SignOnUi.h"
