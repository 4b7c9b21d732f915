/*
 * Each sign-on step becomes one remote call on a shared broker, and the reply is handed to a typed
 * reader. A step that needs an argument puts it in parameter 0, then the procedure is named, the
 * call runs and the answer is built from the broker's Results. The answer types take their own
 * copy of the lines or the values read from them, so they outlast the next call.
 */
#include "broker/core/SignOnCalls.h"

#include "broker/core/RPCBroker.h"
#include "broker/wire/Scramble.h"
#include "platform/SecretText.h"
#include "platform/Text.h"

namespace orvek {

namespace {

// The code in capitals, scrambled.
SecretText ScrambledUpper(std::string_view code) {
    const SecretText upper(UpperCase(code));
    return SecretText(ScrambleText(upper.view()));
}

} // namespace

// The wipe sits in a destructor, so it runs on a normal return and on an exception alike. It looks
// the record up again through Param() and not through p, because a list cleared during the call
// may no longer hold the record p refers to.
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
    broker.SetRemoteProcedure(procedure);
    broker.CallProcedure();
}

// The returned reference is to the broker's live Results, which the next call changes, so callers
// turn it into an answer at once.
const TextList& SignOnCalls::Call(const char* procedure) {
    broker_.SetRemoteProcedure(procedure);
    broker_.CallProcedure();
    return broker_.Results();
}

const TextList& SignOnCalls::CallSecret(const char* procedure, std::string_view secret) {
    CallWithSecret(broker_, procedure, secret);
    return broker_.Results();
}

SignOnSetup SignOnCalls::Setup() {
    return SignOnSetup(Call("KQN SIGNON SETUP"));
}

// The text goes into a local list through CallIntoList, so it does not pass through Results.
TextList SignOnCalls::Intro() {
    broker_.SetRemoteProcedure("KQN INTRO MSG");
    TextList lines;
    broker_.CallIntoList(lines);
    return lines;
}

CodesAnswer SignOnCalls::SendCodes(std::string_view accessCode, std::string_view verifyCode) {
    SecretText codes;
    codes.Reserve(accessCode.size() + 1 + verifyCode.size());
    codes.Append(accessCode);
    codes.Append(';');
    codes.Append(verifyCode);
    // The joined text is scrambled as a whole, separator included, and the codes keep the case
    // they were given in.
    const SecretText scrambled(ScrambleText(codes.view()));
    return CodesAnswer(CallSecret("KQN AV CODE", scrambled.view()));
}

CodesAnswer SignOnCalls::SendApplicationHandle(std::string_view handle) {
    return CodesAnswer(CallSecret("KQN AV CODE", handle));
}

VerifyCodeChangeAnswer SignOnCalls::ChangeVerifyCode(std::string_view currentCode,
                                                     std::string_view newCode,
                                                     std::string_view confirmCode) {
    // Unlike SendCodes, each code is scrambled on its own and the "^" separators are added
    // afterwards, unscrambled.
    SecretText parameter = ScrambledUpper(currentCode);
    parameter.Append('^');
    parameter.Append(ScrambledUpper(newCode).view());
    parameter.Append('^');
    parameter.Append(ScrambledUpper(confirmCode).view());
    return VerifyCodeChangeAnswer::Read(CallSecret("KQN CVC", parameter.view()));
}

std::string SignOnCalls::VerifyCodeHelp() {
    return ReadVerifyCodeHelp(Call("KQN AV HELP"));
}

UserInfo SignOnCalls::GetUserInfo() {
    return UserInfo(Call("KQN GET USER INFO"));
}

DivisionReply SignOnCalls::GetDivisions() {
    return DivisionReply(Call("KQN DIVISION GET"));
}

// The number is no secret, so it goes into the plain Value and is not wiped after the call.
bool SignOnCalls::SetDivision(const std::string& number) {
    TParamRecord& p = broker_.Param()[0];
    p.Kind = pkLiteral;
    p.Value = number;
    return ReadDivisionAccepted(Call("KQN DIVISION SET"));
}

TokenSetup SignOnCalls::SetUpWithToken(std::string_view token) {
    return TokenSetup(CallSecret("KQNT SIGNON SETUP", token));
}

SignOnDetails SignOnCalls::GetSignOnDetails() {
    return SignOnDetails(Call("KQNT GET SIGNON DETAILS"));
}

MappingAnswer SignOnCalls::MapAccount(std::string_view token) {
    return MappingAnswer::Read(CallSecret("KQNT TOKEN", token));
}

} // namespace orvek
