#pragma once
// The sign-on's remote procedures, each with its typed answer: the one way that the windowless
// sign-on, the sign-on window, the verify-code change and the single sign-on ask the server.
// Codes go out scrambled here, and every parameter that carries a secret is marked so that the
// broker's copies of it are wiped. The calls run on the broker as it stands (its clear flags
// decide whether a reply replaces the one before in Results); errors of a call are passed on.

#include "broker/core/SignOnReplies.h"
#include "platform/TextList.h"

#include <string>
#include <string_view>

namespace orvek {

class TRPCBroker;

// Calls the procedure with one literal parameter that holds a secret (scrambled codes, a token,
// the application handle). The parameter is marked, so the broker's cleared list and the request
// buffers wipe it; a list the broker keeps has it wiped after the call, also when the call fails.
void CallWithSecret(TRPCBroker& broker, const char* procedure, std::string_view secret);

class SignOnCalls {
public:
    explicit SignOnCalls(TRPCBroker& broker) : broker_(broker) {}

    // "KQN SIGNON SETUP".
    SignOnSetup Setup();
    // "KQN INTRO MSG": the introductory text, one line a line (it may hold links).
    TextList Intro();
    // "KQN AV CODE" with access + ";" + verify, scrambled.
    CodesAnswer SendCodes(std::string_view accessCode, std::string_view verifyCode);
    // "KQN AV CODE" with the application handle as it is.
    CodesAnswer SendApplicationHandle(std::string_view handle);
    // "KQN CVC" with the three codes, each in capitals and scrambled, joined by "^".
    VerifyCodeChangeAnswer ChangeVerifyCode(std::string_view currentCode, std::string_view newCode,
                                            std::string_view confirmCode);
    // "KQN AV HELP".
    std::string VerifyCodeHelp();
    // "KQN GET USER INFO".
    UserInfo GetUserInfo();
    // "KQN DIVISION GET".
    DivisionReply GetDivisions();
    // "KQN DIVISION SET" with the division number; true when the server accepted it.
    bool SetDivision(const std::string& number);
    // "KQNT SIGNON SETUP" with a proxy's token.
    TokenSetup SetUpWithToken(std::string_view token);
    // "KQNT GET SIGNON DETAILS".
    SignOnDetails GetSignOnDetails();
    // "KQNT TOKEN": maps the workstation account to the signed-on user with the token.
    MappingAnswer MapAccount(std::string_view token);

private:
    const TextList& Call(const char* procedure);
    const TextList& CallSecret(const char* procedure, std::string_view secret);

    TRPCBroker& broker_;
};

} // namespace orvek
