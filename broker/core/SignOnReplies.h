#pragma once
// What the sign-on's remote procedures answer, read from their reply lines. Each reader is a
// pure function of the lines it is given (a fuzzer feeds them lines alone), so the windowless
// sign-on and the sign-on window read every reply the same way.
//
// A part that a short reply lacks is read only when it is asked for, and then raises the
// list-index error as reading its line does: a path that never asks for it does not fail, and
// one that does fails at the same step as before. A number that is not one raises the
// conversion error.

#include "platform/TextList.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

class TOrvekUser;

// What line 5 of the set-up says about this connection.
enum class SignOnState {
    CodesNeeded,  // anything else, or no line 5
    SignedOn,     // "1": the server accepts the connection without codes
    SingleSignOn, // "-1": single sign-on through an authentication proxy is offered
};

// "KQN SIGNON SETUP".
class SignOnSetup {
public:
    explicit SignOnSetup(TextList lines) : lines_(std::move(lines)) {}
    // Lines 0 to 3, shown in the sign-on window's server bar.
    const std::string& ServerName() const { return lines_[0]; }
    const std::string& Volume() const { return lines_[1]; }
    const std::string& Uci() const { return lines_[2]; }
    const std::string& Port() const { return lines_[3]; }
    // Line 5, read only when the reply has more than 5 lines.
    SignOnState State() const;
    // Lines 6 on: the computers that run an authentication proxy, in order.
    std::vector<std::string> ProxyServers() const;
    const TextList& Lines() const { return lines_; }

private:
    TextList lines_;
};

// "KQN AV CODE", the answer to the codes or to an application handle.
class CodesAnswer {
public:
    explicit CodesAnswer(TextList lines) : lines_(std::move(lines)) {}
    // Line 0: the user's number when signed on, "0" when the codes were refused.
    const std::string& UserNumber() const { return lines_[0]; }
    // Line 0 above "0" compared as texts, byte by byte: "1" and "12" pass, "0", "-1" and ""
    // do not.
    bool Accepted() const { return lines_[0] > std::string_view("0"); }
    // Line 0 as a number above 0 (the test for an application handle).
    bool AcceptedAsNumber() const;
    // Line 0 is "0".
    bool CodesRefused() const { return lines_[0] == "0"; }
    // Line 1 is "1": the server refuses the sign-on; Message() says why.
    bool SignOnRefused() const { return lines_[1] == "1"; }
    // Line 2 is "1": the verify code has expired and must be changed.
    bool VerifyCodeExpired() const { return lines_[2] == "1"; }
    // Line 3: the message for the user (the reason of a refusal).
    const std::string& Message() const { return lines_[3]; }
    // The reason of a refusal, in this order of tests: "Expired Verify Code", "Invalid
    // Access/Verify Codes", else Message().
    std::string RefusalReason() const;
    // The messages to show after the sign-on: lines 6 to 5 + n, n being line 5; nothing when the
    // reply has 5 lines or fewer or line 5 is "0".
    std::optional<std::vector<std::string>> Messages() const;

private:
    TextList lines_;
};

// "KQN CVC", the answer to a verify-code change.
struct VerifyCodeChangeAnswer {
    // Line 0 is "0".
    bool Changed = false;
    // Line 1, empty when the reply has fewer than 2 lines.
    std::string Reason;

    static VerifyCodeChangeAnswer Read(const TextList& lines);
};

// "KQN AV HELP": line 0, the server's description of a valid verify code; empty when none.
std::string ReadVerifyCodeHelp(const TextList& lines);

// "KQN GET USER INFO": lines 0 to 7 for the signed-on user's record.
class UserInfo {
public:
    explicit UserInfo(const TextList& lines);
    // The lines the reply holds, at most 8.
    const std::vector<std::string>& Fields() const { return fields_; }
    // Fills the record's fields in line order from the lines the reply holds; the others keep
    // their values.
    void ApplyTo(TOrvekUser& user) const;

private:
    std::vector<std::string> fields_;
};

// One line of the division reply: "^"-delimited pieces, 2 the name, 3 the number, 4 "1" for the
// user's default division.
struct DivisionEntry {
    std::string Name;
    std::string Number;
    bool IsDefault = false;

    static DivisionEntry Read(std::string_view line);
    // The division window's entry: "(" + number + ") " + name.
    std::string ListText() const { return "(" + Number + ") " + Name; }
};

// "KQN DIVISION GET": line 0 the number of divisions, then one line a division.
class DivisionReply {
public:
    explicit DivisionReply(TextList lines) : lines_(std::move(lines)) {}
    // Line 0 as a number.
    int Count() const;
    // Lines 1 to Count().
    std::vector<DivisionEntry> Entries() const;
    const TextList& Lines() const { return lines_; }

private:
    TextList lines_;
};

// "KQN DIVISION SET": line 0 is "1" when the server accepted the division.
bool ReadDivisionAccepted(const TextList& lines);

// "KQNT SIGNON SETUP", the answer to a proxy's token.
class TokenSetup {
public:
    explicit TokenSetup(TextList lines) : lines_(std::move(lines)) {}
    // Line 2 is not empty: the server accepted the token.
    bool Accepted() const { return !lines_[2].empty(); }

private:
    TextList lines_;
};

// "KQNT GET SIGNON DETAILS".
class SignOnDetails {
public:
    explicit SignOnDetails(TextList lines) : lines_(std::move(lines)) {}
    // Line 0 is neither empty nor "0": the server has set up the signed-on user.
    bool Established() const { return !lines_[0].empty() && lines_[0] != "0"; }
    // Line 3: why not.
    const std::string& Reason() const { return lines_[3]; }

private:
    TextList lines_;
};

// "KQNT TOKEN", the answer to mapping the workstation account.
struct MappingAnswer {
    // Line 0 is "0".
    bool Failed = false;
    // Line 1, empty when the reply has fewer than 2 lines.
    std::string Reason;

    static MappingAnswer Read(const TextList& lines);
};

// The authentication proxy's answer, "^"-delimited: piece 1 the status (0 a token that signs
// on, 1 a token that maps the account, below 0 a failure), piece 3 the token, piece 4 the
// workstation account. The answer holds a token: these read it without keeping a copy.
int ProxyAnswerStatus(std::string_view answer);
std::string ProxyAnswerToken(std::string_view answer);
std::string ProxyAnswerAccount(std::string_view answer);

} // namespace orvek
