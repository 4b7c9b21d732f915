#include "broker/core/SignOnProcs.h"

#include "broker/core/RPCBroker.h"
#include "broker/core/SignOnCalls.h"
#include "broker/core/SignOnUi.h"
#include "platform/Pieces.h"

#include <exception>

namespace orvek {

namespace {

// The user number of accepted codes, or the reason of a refusal.
bool TakeCodesAnswer(TRPCBroker& broker, const CodesAnswer& answer, bool accepted) {
    if (accepted) {
        broker.LogIn().SetUserNumber(answer.UserNumber());
        return true;
    }
    broker.LogIn().SetFailureText(answer.RefusalReason());
    return false;
}

// The division window over a division reply whose count is above 0: the chosen entry, empty
// when none was chosen (also without windows).
std::string ShowDivisionWindow(const DivisionReply& divisions) {
    BringApplicationToFront();
    SignOnUi* ui = CurrentSignOnUi();
    return ui ? ui->ShowDivisionWindow(divisions.Entries()) : std::string();
}

// Sends the division chosen in the window and stores it in the user record when accepted.
void SendChosenDivision(const std::string& chosen, TRPCBroker& broker) {
    const std::string number = DivisionNumberOf(chosen);
    if (SendDivisionChoice(number, broker))
        broker.SignedOnUser().SetDivision(number);
}

} // namespace

std::string DivisionNumberOf(const std::string& entry) {
    return GetPiece(GetPiece(entry, "(", 2), ")", 1);
}

bool SignOnWithoutWindow(TRPCBroker& broker) {
    bool signedOn = false;
    try {
        // Single sign-on needs the window: without it a server that offers it needs codes.
        if (SignOnCalls(broker).Setup().State() == SignOnState::SignedOn) {
            LoadUserInfo(broker);
            return true;
        }
        TOrvekLogin& login = broker.LogIn();
        switch (login.Mode()) {
        case lmAVCodes:
            if (login.AccessCode().empty() && login.VerifyCode().empty() && login.OnCodesNeeded &&
                !login.OnCodesNeeded(login))
                return false;
            if (!SendAccessVerifyCodes(broker))
                return false;
            break;
        case lmAppHandle:
            if (!SendApplicationHandle(broker))
                return false;
            break;
        case lmNTToken:
            return false; // needs the sign-on window
        }
        signedOn = true;

        login.SetHasMultipleDivisions(FetchDivisions(broker));
        if (!login.HasMultipleDivisions()) {
            LoadUserInfo(broker);
            return true;
        }
        bool outcome = false;
        if (login.PromptDivision()) {
            outcome = PromptDivisionFromList(login.DivisionList(), broker);
        } else if (!login.Division().empty()) {
            outcome = SendDivisionChoice(login.Division(), broker);
        } else {
            login.SetFailureText("No Division Selected");
        }
        if (outcome)
            LoadUserInfo(broker);
        return outcome;
    } catch (const std::exception&) {
        return signedOn;
    }
}

bool SendAccessVerifyCodes(TRPCBroker& broker) {
    const TOrvekLogin& login = broker.LogIn();
    const CodesAnswer answer =
        SignOnCalls(broker).SendCodes(login.AccessCode().view(), login.VerifyCode().view());
    return TakeCodesAnswer(broker, answer, answer.Accepted());
}

bool SendApplicationHandle(TRPCBroker& broker) {
    const CodesAnswer answer =
        SignOnCalls(broker).SendApplicationHandle(broker.LogIn().AppHandle().view());
    return TakeCodesAnswer(broker, answer, answer.AcceptedAsNumber());
}

void LoadUserInfo(TRPCBroker& broker) {
    try {
        SignOnCalls(broker).GetUserInfo().ApplyTo(broker.SignedOnUser());
    } catch (const std::exception&) {
        // A failed call leaves the fields as they were.
    }
}

bool FetchDivisions(TRPCBroker& broker) {
    const DivisionReply divisions = SignOnCalls(broker).GetDivisions();
    if (divisions.Count() > 0) {
        broker.LogIn().DivisionList() = divisions.Lines();
        return true;
    }
    return false;
}

bool PromptDivisionFromList(TextList& list, TRPCBroker& broker) {
    if (list.Empty())
        list = SignOnCalls(broker).GetDivisions().Lines();
    const DivisionReply divisions(list);
    const int count = divisions.Count();
    if (count == 0)
        return true;
    // Only a window opened for this sign-on chooses: nothing left by an earlier one is sent.
    const std::string chosen = count > 0 ? ShowDivisionWindow(divisions) : std::string();
    if (!chosen.empty()) {
        SendChosenDivision(chosen, broker);
        return true;
    }
    broker.LogIn().SetFailureText("Invalid Division");
    return false;
}

bool PromptDivisionChoice(TRPCBroker& broker) {
    const DivisionReply divisions = SignOnCalls(broker).GetDivisions();
    const int count = divisions.Count();
    if (count <= 0)
        return count == 0;
    const std::string chosen = ShowDivisionWindow(divisions);
    if (chosen.empty())
        return false;
    SendChosenDivision(chosen, broker);
    return true;
}

bool SendDivisionChoice(const std::string& division, TRPCBroker& broker) {
    if (SignOnCalls(broker).SetDivision(division))
        return true;
    broker.LogIn().SetFailureText("Invalid Division");
    return false;
}

} // namespace orvek
