#pragma once
// The connecting half of the broker, one file a job: the connection list, the sign-on sequence,
// the broker information, the client agent and bringing the application to the front.
// TRPCBroker::SetConnected is in broker/BrokerConnect.cpp.

#include "broker/BrokerConnections.h"
#include "broker/BrokerInfo.h"
#include "broker/ClientAgent.h"
#include "broker/SignOnSequence.h"
#include "broker/SignOnUi.h"
