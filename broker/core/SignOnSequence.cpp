#include "broker/core/SignOnSequence.h"

#include "broker/core/BrokerInfo.h"
#include "broker/core/KeptCallSettings.h"
#include "broker/core/RPCBroker.h"
#include "broker/core/SignOnProcs.h"
#include "broker/core/SignOnUi.h"
#include "broker/wire/BrokerError.h"
#include "broker/wire/Link.h"

#include <memory>
#include <string_view>

namespace orvek {

namespace {

// SignOnCodes "access;verify" into the login: pieces 1 and 2 cut at ";", taken straight from the
// codes without a copy.
void TakeSignOnCodes(TRPCBroker& broker) {
    TOrvekLogin& login = broker.LogIn();
    const std::string_view codes = broker.SignOnCodes().view();
    const std::size_t first = codes.find(';');
    login.SetAccessCode(codes.substr(0, first));
    if (first == std::string_view::npos) {
        login.SetVerifyCode({});
    } else {
        const std::string_view rest = codes.substr(first + 1);
        login.SetVerifyCode(rest.substr(0, rest.find(';')));
    }
    login.SetMode(lmAVCodes);
    broker.SetKernelLogIn(false);
}

// The sign-on window, then the broker information and the division. The window is released and
// the application brought to the front on every way out.
bool SignOnWithWindow(TRPCBroker& broker) {
    struct Front {
        ~Front() { BringApplicationToFront(); }
    } front;
    SignOnUi* ui = CurrentSignOnUi();
    const std::unique_ptr<SignOnWindowSession> window =
        ui ? ui->CreateSignOnWindow(broker) : nullptr;
    if (!window || !window->Run())
        return false;
    LoadBrokerInfo(broker);
    if (PromptDivisionChoice(broker))
        return true;
    broker.LogIn().SetFailureText("Failed to select Division");
    return false;
}

} // namespace

void PerformSignOn(TRPCBroker& broker) {
    bool completed = false;
    {
        KeptCallSettings kept(broker, KeptCallSettings::Scope::SignOn);
        // Every sign-on call starts with no parameters, and its reply replaces the one before.
        broker.SetClearParameters(true);
        broker.SetClearResults(true);

        if (!broker.SignOnCodes().empty())
            TakeSignOnCodes(broker);
        completed = broker.KernelLogIn() ? SignOnWithWindow(broker) : SignOnWithoutWindow(broker);
        if (!completed) {
            // Raises 20004 unless the host handles the failure itself.
            broker.LogIn().SignOnFailed();
            // As every failed connect does: this link and its start of the socket layer are
            // released.
            CloseLink(broker.LinkSocket());
            broker.SetLinkSocket(sock::kNoSocket); // closed: never closed twice
        }
    }
    if (!completed)
        RaiseBrokerError("", kErrSignonNotCompleted);
}

} // namespace orvek
