#include "broker/core/SignOnProcs.h"

#include "broker/core/RPCBroker.h"
#include "broker/core/SignOnUi.h"
#include "broker/wire/Pieces.h"
#include "broker/wire/Scramble.h"
#include "platform/Errors.h"

#include <exception>

namespace orvek {

namespace {

void Call(TRPCBroker& broker, const char* procedure) {
    broker.SetRemoteProcedure(procedure);
    broker.CallProcedure();
}

void CallWith(TRPCBroker& broker, const char* procedure, std::string_view parameter) {
    TParamRecord& p = broker.Param()[0];
    p.Kind = pkLiteral;
    p.Value = parameter;
    Call(broker, procedure);
}

// The reason of a refused "KQN AV CODE", in this order of tests.
void StoreRefusal(TRPCBroker& broker) {
    const TextList& reply = broker.Results();
    std::string reason;
    if (reply[2] == "1")
        reason = "Expired Verify Code";
    else if (reply[0] == "0")
        reason = "Invalid Access/Verify Codes";
    else
        reason = reply[3];
    broker.LogIn().SetFailureText(reason);
}

// The division window over a division reply: the chosen entry, empty when none was chosen (also
// without windows).
std::string ShowDivisionWindow(const TextList& divisionLines, int count) {
    BringApplicationToFront();
    SignOnUi* ui = CurrentSignOnUi();
    return ui ? ui->ShowDivisionWindow(divisionLines, count) : std::string();
}

// Sends the division chosen in the window and stores it in the user record when accepted.
void SendChosenDivision(const std::string& chosen, TRPCBroker& broker) {
    const std::string number = DivisionNumberOf(chosen);
    if (SendDivisionChoice(number, broker))
        broker.SignedOnUser().SetDivision(number);
}

} // namespace

void CallWithSecret(TRPCBroker& broker, const char* procedure, std::string_view secret) {
    TParamRecord& p = broker.Param()[0];
    p.Kind = pkLiteral;
    p.SetSecretValue(secret);
    struct WipeKept {
        TRPCBroker& broker;
        ~WipeKept() {
            // A cleared list wiped the record as it went; a kept one still holds it.
            if (broker.Param().Size() > 0)
                broker.Param()[0].Wipe();
        }
    } wipeKept{broker};
    Call(broker, procedure);
}

std::string DivisionNumberOf(const std::string& entry) {
    return GetPiece(GetPiece(entry, "(", 2), ")", 1);
}

bool SignOnWithoutWindow(TRPCBroker& broker) {
    bool signedOn = false;
    try {
        Call(broker, "KQN SIGNON SETUP");
        const TextList& setup = broker.Results();
        if (setup.Count() > 5 && setup[5] == "1") {
            LoadUserInfo(broker);
            return true;
        }
        TOrvekLogin& login = broker.LogIn();
        switch (login.Mode()) {
        case lmAVCodes:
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
    SecretText codes;
    codes.Reserve(login.AccessCode().size() + 1 + login.VerifyCode().size());
    codes.Append(login.AccessCode().view());
    codes.Append(';');
    codes.Append(login.VerifyCode().view());
    const SecretText scrambled(ScrambleText(codes.view()));
    CallWithSecret(broker, "KQN AV CODE", scrambled.view());
    const TextList& reply = broker.Results();
    // Compared as texts, byte by byte: "1" and "12" pass, "0", "-1" and "" do not.
    if (reply[0] > std::string("0")) {
        broker.LogIn().SetUserNumber(reply[0]);
        return true;
    }
    StoreRefusal(broker);
    return false;
}

bool SendApplicationHandle(TRPCBroker& broker) {
    CallWithSecret(broker, "KQN AV CODE", broker.LogIn().AppHandle().view());
    const TextList& reply = broker.Results();
    if (StrToInt(reply[0]) > 0) {
        broker.LogIn().SetUserNumber(reply[0]);
        return true;
    }
    StoreRefusal(broker);
    return false;
}

void LoadUserInfo(TRPCBroker& broker) {
    try {
        Call(broker, "KQN GET USER INFO");
        const TextList& reply = broker.Results();
        if (reply.Count() >= 1) {
            for (int line = 0; line < 8; ++line)
                broker.SignedOnUser().SetLine(line, reply[line]);
        }
    } catch (const std::exception&) {
        // A short reply or a failed call leaves the fields not yet filled as they were.
    }
}

bool FetchDivisions(TRPCBroker& broker) {
    Call(broker, "KQN DIVISION GET");
    if (StrToInt(broker.Results()[0]) > 0) {
        broker.LogIn().DivisionList() = broker.Results();
        return true;
    }
    return false;
}

bool PromptDivisionFromList(TextList& list, TRPCBroker& broker) {
    if (list.Empty()) {
        Call(broker, "KQN DIVISION GET");
        list = broker.Results();
    }
    const int count = StrToInt(list[0]);
    if (count == 0)
        return true;
    // Only a window opened for this sign-on chooses: nothing left by an earlier one is sent.
    const std::string chosen = count > 0 ? ShowDivisionWindow(list, count) : std::string();
    if (!chosen.empty()) {
        SendChosenDivision(chosen, broker);
        return true;
    }
    broker.LogIn().SetFailureText("Invalid Division");
    return false;
}

bool PromptDivisionChoice(TRPCBroker& broker) {
    Call(broker, "KQN DIVISION GET");
    const int count = StrToInt(broker.Results()[0]);
    if (count <= 0)
        return count == 0;
    const TextList divisions = broker.Results();
    const std::string chosen = ShowDivisionWindow(divisions, count);
    if (chosen.empty())
        return false;
    SendChosenDivision(chosen, broker);
    return true;
}

bool SendDivisionChoice(const std::string& division, TRPCBroker& broker) {
    CallWith(broker, "KQN DIVISION SET", division);
    if (broker.Results()[0] == "1")
        return true;
    broker.LogIn().SetFailureText("Invalid Division");
    return false;
}

} // namespace orvek
