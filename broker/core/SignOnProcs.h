#pragma once
// The steps of signing a user on: the codes or the application handle, the user's details, and
// fetching, choosing and setting the division; and the driver that signs on from the login
// settings alone, without the sign-on window. They ask the server through the sign-on calls
// (broker/core/SignOnCalls.h), as the sign-on window does.
//
// They need no widgets: the division window is reached through the sign-on seam
// (broker/core/SignOnUi.h), so a host without windows (the command-line client) signs on with them
// too. A step reports why it failed in the login's FailureText.

#include "platform/TextList.h"

#include <string>
#include <string_view>

namespace orvek {

class TRPCBroker;

// Signs on from LogIn alone: set-up, codes (or handle), divisions, user details. True when the
// user is signed on. Errors are absorbed: the result is then whether the codes had been accepted.
bool SignOnWithoutWindow(TRPCBroker& broker);
// "KQN AV CODE" with AccessCode;VerifyCode scrambled. True when the server accepted them; the
// reason of a refusal goes to FailureText. Errors of the call are passed on.
bool SendAccessVerifyCodes(TRPCBroker& broker);
// "KQN AV CODE" with AppHandle as it is; line 0 must be a number above 0.
bool SendApplicationHandle(TRPCBroker& broker);
// "KQN GET USER INFO" into SignedOnUser; every error is absorbed, fields filled so far stay.
void LoadUserInfo(TRPCBroker& broker);
// "KQN DIVISION GET"; true (and the reply in DivisionList) when there are divisions.
bool FetchDivisions(TRPCBroker& broker);
// The division window over the list (fetched when empty; else a division reply whose line 0 is
// the count); sends and stores the choice. True when the sign-on may go on.
bool PromptDivisionFromList(TextList& list, TRPCBroker& broker);
// The division choice after a windowed sign-on. True when the sign-on may go on.
bool PromptDivisionChoice(TRPCBroker& broker);
// "KQN DIVISION SET"; true when the server answered "1", else FailureText "Invalid Division".
bool SendDivisionChoice(const std::string& division, TRPCBroker& broker);

// The division number in a division window entry: the text between the first "(" and the next
// ")".
std::string DivisionNumberOf(const std::string& entry);

} // namespace orvek
