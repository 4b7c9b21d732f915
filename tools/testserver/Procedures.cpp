/*
 * Answers the remote procedure calls of one client link from the data of a configured Site.
 * ProcedureSession::Call locks the site, checks the call against a table of expected parameters
 * and versions, and hands it to one method per procedure. Sign-on methods set userKey_ and
 * signedOn_, which open the procedures that need a user, and a context must be created before an
 * upload. Breaches of the protocol go to the caller's violations list, while refusals a real
 * client may meet become ordinary answers. Upload gives up the site lock early and then works with
 * the upload store.
 */
#include "tools/testserver/Procedures.h"

#include "broker/wire/Scramble.h"
#include "platform/Pieces.h"
#include "platform/Text.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace orvek::testserver {

namespace {

// An ordinary result: the first segment stays empty, in contrast to Refuse, which fills that
// segment and leaves the data empty.
Answer Data(std::string data) {
    Answer a;
    a.Data = std::move(data);
    return a;
}

} // namespace

Answer MError(const std::string& text) {
    Answer a;
    // The escape stands in a literal of its own, so a text starting with a hexadecimal digit
    // cannot become part of it.
    a.Data = "\x18" + text;
    return a;
}

namespace {

Answer Refuse(std::string text) {
    Answer a;
    a.FirstSegment = std::move(text);
    return a;
}

bool Contains(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// The number of the division a user works in: the one chosen, else the one marked default
// (the last so marked), else the first.
std::string DivisionNumber(const SiteUser& user, const std::string& chosen) {
    if (!chosen.empty())
        return chosen;
    // With numbers 500 and 600, where the second line has "1" as its fourth piece, the first pass
    // picks 500 and the second replaces it by 600. Without a mark 500 stays, and a user without
    // divisions gets an empty number.
    const std::string* pick = nullptr;
    for (const auto& line : user.Divisions)
        if (pick == nullptr || GetPiece(line, "^", 4) == "1")
            pick = &line;
    return pick == nullptr ? std::string() : GetPiece(*pick, "^", 3);
}

// The order matters: CheckProcedureCall uses the value as an index into its kWanted texts.
enum class Takes { Nothing, Literal, List };

struct ProcedureRule {
    const char* Name;
    Takes Parameters;
    const char* Version; // nullptr: any
};

// A procedure missing from this table goes unchecked. Call reads Params[0] directly for HVN CREATE
// CONTEXT and Upload does so for ZRM UPLOAD, so their rows must go on demanding exactly one
// parameter.
constexpr ProcedureRule kRules[] = {
    {"HVN CREATE CONTEXT", Takes::Literal, nullptr},
    {"HVN GET BROKER INFO", Takes::Nothing, nullptr},
    {"HVN IM HERE", Takes::Nothing, "1.106"},
    {"KQN SIGNON SETUP", Takes::Nothing, nullptr},
    {"KQN INTRO MSG", Takes::Nothing, nullptr},
    {"KQN AV CODE", Takes::Literal, nullptr},
    {"KQN GET USER INFO", Takes::Nothing, nullptr},
    {"KQN DIVISION GET", Takes::Nothing, nullptr},
    {"KQN DIVISION SET", Takes::Literal, nullptr},
    {"KQN CVC", Takes::Literal, nullptr},
    {"KQN AV HELP", Takes::Nothing, nullptr},
    {"KQNT SIGNON SETUP", Takes::Literal, nullptr},
    {"KQNT GET SIGNON DETAILS", Takes::Nothing, nullptr},
    {"KQNT TOKEN", Takes::Literal, nullptr},
    {"ZRM UPLOAD", Takes::List, nullptr},
};

// "2 literals and a list", "nothing".
std::string DescribeParameters(const std::vector<WireParam>& params) {
    std::size_t counts[3] = {};
    for (const auto& p : params)
        if (p.Code >= '0' && p.Code <= '2')
            ++counts[p.Code - '0'];
    static const char* const kNames[3] = {"literal", "reference", "list"};
    std::string text;
    for (int kind = 0; kind < 3; ++kind) {
        if (counts[kind] == 0)
            continue;
        if (!text.empty())
            text += " and ";
        text += std::to_string(counts[kind]) + " " + kNames[kind] + (counts[kind] > 1 ? "s" : "");
    }
    return text.empty() ? "nothing" : text;
}

} // namespace

void CheckProcedureCall(const WireMessage& call, std::vector<std::string>& violations) {
    for (const ProcedureRule& rule : kRules) {
        if (call.Procedure != rule.Name)
            continue;
        // A wrong version does not end the check, so one call can add a violation for its version
        // and another for its parameters.
        if (rule.Version != nullptr && call.Version != rule.Version)
            violations.push_back(call.Procedure + " comes with version '" + call.Version +
                                 "', not '" + rule.Version + "'");
        const auto& params = call.Params;
        const char wanted = rule.Parameters == Takes::Literal ? '0' : '2';
        // Exactly one parameter of the right kind is accepted; a further one is a violation too.
        const bool fits = rule.Parameters == Takes::Nothing
                              ? params.empty()
                              : params.size() == 1 && params[0].Code == wanted;
        if (!fits) {
            static const char* const kWanted[] = {"no parameter", "one literal", "one list"};
            violations.push_back(call.Procedure + " takes " +
                                 kWanted[static_cast<int>(rule.Parameters)] + ", not " +
                                 DescribeParameters(params));
        }
        return;
    }
}

// A single line goes out bare, while several each get a line end, the last included: {"1"} gives
// "1", and {"0", "x"} gives "0\r\nx\r\n". No lines give an empty text.
std::string JoinLines(const std::vector<std::string>& lines) {
    if (lines.size() == 1)
        return lines.front();
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

ProcedureSession::ProcedureSession(Site& site, std::mutex& siteMutex, UploadStore& uploads)
    : site_(site), siteMutex_(siteMutex), uploads_(uploads) {}

// The user is looked up by key at each use. A result does not prove a sign-on: AvCode also sets
// the key for a user whose verify code has expired, with signedOn_ false.
const SiteUser* ProcedureSession::User() const {
    return site_.FindUser(userKey_);
}
SiteUser* ProcedureSession::User() {
    return site_.FindUser(userKey_);
}

// Looks at the first parameter alone. On failure it records a violation and leaves value as it
// was, so callers must test the result before using it.
bool ProcedureSession::Literal(const WireMessage& call, std::string& value,
                               std::vector<std::string>& violations) {
    if (call.Params.empty() || call.Params[0].Code != '0') {
        violations.push_back(call.Procedure + " needs one literal parameter");
        return false;
    }
    value = call.Params[0].Value;
    return true;
}

Answer ProcedureSession::Call(const WireMessage& call, std::vector<std::string>& violations) {
    // Held while the methods below read and change the site's users. Upload receives the lock
    // itself so that it can release it early.
    std::unique_lock site(siteMutex_);
    const std::string& p = call.Procedure;
    CheckProcedureCall(call, violations);
    // An entry already in the list when Call starts has the same effect as a new one, so the
    // caller must pass an empty list for the call to be carried out.
    if (!violations.empty())
        return {};
    // The upload pattern is told of calls that come between upload steps. Keep-alive calls are
    // left out, so one arriving between two batches does not count as an interruption.
    if (p != "ZRM UPLOAD" && p != "HVN IM HERE") {
        bool contextStep = false;
        if (p == "HVN CREATE CONTEXT") {
            const auto name = UnscrambleText(call.Params[0].Value);
            // True just for a call that asks for the upload context; a name that cannot be
            // unscrambled counts as an ordinary other call.
            contextStep = name && *name == kUploadContext;
        }
        pattern_.NoteOtherCall(contextStep);
    }

    // Calls that a job answers before anyone has signed on.
    if (p == "HVN IM HERE")
        return Data("1");
    if (p == "HVN GET BROKER INFO")
        return Data(site_.KeepAlive);
    if (p == "KQN SIGNON SETUP")
        return SignonSetup();
    if (p == "KQN INTRO MSG")
        return Data(JoinLines(site_.IntroLines));
    if (p == "KQN AV CODE")
        return AvCode(call, violations);
    if (p == "KQN AV HELP")
        return Data(site_.VerifyHelp);
    if (p == "KQN CVC")
        return ChangeVerifyCode(call, violations);
    if (p == "KQNT SIGNON SETUP")
        return TokenSetup(call, violations);
    if (p == "KQNT GET SIGNON DETAILS")
        return TokenDetails();

    // A procedure added here needs its own branch below as well, because the last line treats
    // whatever is left as an upload.
    static const std::vector<std::string> kSignedOnOnly = {
        "HVN CREATE CONTEXT", "KQN GET USER INFO", "KQN DIVISION GET",
        "KQN DIVISION SET",   "KQNT TOKEN",        "ZRM UPLOAD"};
    // Tested before the sign-on, so an unknown name gets the same answer whether or not the user
    // has signed on.
    if (!Contains(kSignedOnOnly, p))
        return Refuse("Remote procedure '" + p + "' doesn't exist on the server.");
    if (!signedOn_)
        return Refuse(kNotSignedOnText);
    if (p == "HVN CREATE CONTEXT")
        return CreateContext(call, violations);
    if (p == "KQN GET USER INFO")
        return UserInfo();
    if (p == "KQN DIVISION GET")
        return DivisionGet();
    if (p == "KQN DIVISION SET")
        return DivisionSet(call, violations);
    if (p == "KQNT TOKEN")
        return MapToken(call, violations);
    return Upload(call, violations, site);
}

std::optional<StoredUpload> ProcedureSession::TakeProcessed() {
    std::optional<StoredUpload> taken = std::move(lastProcessed_);
    // Moving from an optional leaves it holding a moved-from value. Without the reset, the next
    // call would hand out an emptied upload as if it were new.
    lastProcessed_.reset();
    return taken;
}

std::vector<std::string> ProcedureSession::TakeNotes() {
    return std::exchange(notes_, {});
}

Answer ProcedureSession::SignonSetup() {
    // In this state the server signs the link on by itself: as AutoUser if one is set, else as the
    // first user. With neither, the reply still carries the state but nobody is signed on.
    if (site_.SignonState == "1") {
        const std::string key = !site_.AutoUser.empty() ? site_.AutoUser
                                : !site_.Users.empty()  ? site_.Users.front().Key
                                                        : std::string();
        if (!key.empty()) {
            userKey_ = key;
            signedOn_ = true;
        }
    }
    std::vector<std::string> lines = {site_.ServerName, site_.Volume, site_.Uci,
                                      site_.Device,     "5",          site_.SignonState};
    // The proxies follow the six fixed lines, so those keep their positions however many proxies
    // there are.
    lines.insert(lines.end(), site_.Proxies.begin(), site_.Proxies.end());
    return Data(JoinLines(lines));
}

Answer ProcedureSession::AvCode(const WireMessage& call, std::vector<std::string>& violations) {
    std::string sent;
    if (!Literal(call, sent, violations))
        return Refuse("Parameter 0 is missing.");

    // The parameter is tried as an application handle first. A handle that a user holds is enough
    // by itself, and codesMatch is then true without a look at the codes.
    const SiteUser* found = nullptr;
    for (const auto& user : site_.Users)
        if (Contains(user.AppHandles, sent))
            found = &user;
    bool codesMatch = found != nullptr;
    if (found == nullptr) {
        // Codes compare exactly as the site writes them: the client sends them as typed (the
        // sign-on window in capitals).
        const auto plain = UnscrambleText(sent);
        if (plain && plain->find(';') != std::string::npos) {
            const std::string access = GetPiece(*plain, ";", 1);
            const std::string verify = GetPiece(*plain, ";", 2);
            for (const auto& user : site_.Users) {
                // A user without an access code is passed over, so an empty code sent by the
                // client cannot match one.
                if (user.AccessCode.empty() || user.AccessCode != access)
                    continue;
                found = &user;
                // Judged together with found, so both describe the same user. If two users share
                // an access code, the later one decides.
                codesMatch = user.VerifyCode == verify;
            }
        } else if (!plain && sent.find(';') != std::string::npos) {
            violations.push_back("KQN AV CODE carries codes that are not scrambled");
            return {};
        }
        // Anything else is an application handle the site does not know.
    }

    // Each outcome has the same layout: six fixed lines, the sixth being the number of messages,
    // then the messages. Two messages make eight lines.
    auto reply = [](std::string number, std::string refused, std::string expired,
                    std::string message, const std::vector<std::string>& messages) {
        std::vector<std::string> lines = {std::move(number),
                                          std::move(refused),
                                          std::move(expired),
                                          std::move(message),
                                          "0",
                                          std::to_string(messages.size())};
        lines.insert(lines.end(), messages.begin(), messages.end());
        return Data(JoinLines(lines));
    };
    // A wrong access code and a wrong verify code get the same text. This path and the refusal
    // below leave an earlier sign-on of the link as it was.
    if (found == nullptr || !codesMatch)
        return reply("0", "0", "0", "Not a valid ACCESS CODE/VERIFY CODE pair.", {});
    if (!found->RefusedReason.empty())
        return reply("-1", "1", "0", found->RefusedReason, {});
    // Set before the expiry test because ChangeVerifyCode finds the user by this key. Clearing
    // signedOn_ keeps the other procedures closed until the code has been changed, even if the
    // link was signed on before.
    userKey_ = found->Key;
    if (found->VerifyExpired) {
        signedOn_ = false;
        return reply("0", "0", "1", "VERIFY CODE must be changed before continued use.", {});
    }
    signedOn_ = true;
    return reply(found->Number, "0", "0", "", found->Messages);
}

Answer ProcedureSession::UserInfo() {
    const SiteUser* u = User();
    if (u == nullptr)
        return Data(JoinLines({"0", "", "", "", "", "", "", ""}));
    return Data(JoinLines({u->Number, u->Name, u->StandardName, DivisionNumber(*u, division_),
                           u->Title, u->Service, u->Language, u->Timeout}));
}

Answer ProcedureSession::DivisionGet() {
    const SiteUser* u = User();
    // The count comes first. Without a user or divisions it is the sole line, and JoinLines sends
    // a bare "0".
    std::vector<std::string> lines = {std::to_string(u != nullptr ? u->Divisions.size() : 0)};
    if (u != nullptr)
        lines.insert(lines.end(), u->Divisions.begin(), u->Divisions.end());
    return Data(JoinLines(lines));
}

Answer ProcedureSession::DivisionSet(const WireMessage& call,
                                     std::vector<std::string>& violations) {
    std::string number;
    if (!Literal(call, number, violations))
        return Data("0");
    const SiteUser* u = User();
    // The number must belong to one of the user's own divisions. A refused one leaves the earlier
    // choice in force.
    if (u != nullptr && !number.empty())
        for (const auto& line : u->Divisions)
            if (GetPiece(line, "^", 3) == number) {
                division_ = number;
                return Data("1");
            }
    return Data("0");
}

Answer ProcedureSession::ChangeVerifyCode(const WireMessage& call,
                                          std::vector<std::string>& violations) {
    std::string sent;
    if (!Literal(call, sent, violations))
        return Data(JoinLines({"1", "Parameter 0 is missing."}));
    // Asks for a known user and not for signedOn_, since a user with an expired verify code must
    // get through here to finish signing on.
    SiteUser* u = User();
    if (u == nullptr)
        return Refuse(kNotSignedOnText);
    std::string codes[3];
    for (int i = 0; i < 3; ++i) {
        // The pieces are, in order, the current code, the new one and its confirmation, each
        // scrambled separately.
        const auto plain = UnscrambleText(GetPiece(sent, "^", i + 1));
        if (!plain) {
            violations.push_back("KQN CVC code " + std::to_string(i + 1) + " is not scrambled");
            return Data(JoinLines({"1", "The codes could not be read."}));
        }
        codes[i] = *plain;
        // Recorded as a violation without ending the call: the codes are still compared and the
        // change can still go through.
        if (codes[i] != UpperCase(codes[i]))
            violations.push_back("KQN CVC code " + std::to_string(i + 1) + " is not in capitals");
    }
    const std::string& next = codes[1];
    auto refuse = [](const std::string& why) { return Data(JoinLines({"1", why})); };
    if (u->VerifyCode != codes[0])
        return refuse("The current verify code is not correct.");
    if (next != codes[2])
        return refuse("The confirmation does not match the new code.");
    if (next == u->VerifyCode)
        return refuse("The new code must differ from the current one.");
    // The length is counted in bytes, and both limits are allowed values: with 8 and 20, codes of
    // 8 and of 20 bytes pass.
    const auto length = static_cast<int>(next.size());
    if (length < site_.VerifyMinLength || length > site_.VerifyMaxLength)
        return refuse("The new code must be " + std::to_string(site_.VerifyMinLength) + " to " +
                      std::to_string(site_.VerifyMaxLength) + " characters long.");
    auto any = [&](int (*test)(int)) {
        // The character tests of the C library are undefined for negative values other than EOF,
        // which a plain char above 127 can be; hence the cast.
        return std::any_of(next.begin(), next.end(),
                           [&](char c) { return test(static_cast<unsigned char>(c)) != 0; });
    };
    if (site_.VerifyNeedsDigit && !any(&isdigit))
        return refuse("The new code must hold a digit.");
    if (site_.VerifyNeedsLetter && !any(&isalpha))
        return refuse("The new code must hold a letter.");
    if (site_.VerifyNeedsPunctuation && !any(&ispunct))
        return refuse("The new code must hold a punctuation character.");
    // Changes the site's own user record, under the lock that Call holds, so a later sign-on is
    // compared with the new code. The change also completes the sign-on, with no second KQN AV
    // CODE needed.
    u->VerifyCode = next;
    u->VerifyExpired = false;
    signedOn_ = true;
    return Data("0");
}

Answer ProcedureSession::CreateContext(const WireMessage& call,
                                       std::vector<std::string>& violations) {
    std::string sent;
    if (!Literal(call, sent, violations))
        return Data("0");
    const auto name = UnscrambleText(sent);
    if (!name) {
        violations.push_back("HVN CREATE CONTEXT name is not scrambled");
        return Data("0");
    }
    // An empty name gives up the current context and succeeds without a look at the user's list.
    if (name->empty()) {
        context_.clear();
        return Data("1");
    }
    const SiteUser* u = User();
    // A name the user may not have leaves the previous context in place, so an upload under it can
    // go on.
    if (u == nullptr || !Contains(u->Contexts, *name))
        return Data(JoinLines({"0", "Application context '" + *name + "' is not allowed."}));
    context_ = *name;
    return Data("1");
}

Answer ProcedureSession::TokenSetup(const WireMessage& call, std::vector<std::string>& violations) {
    std::string token;
    // Cleared before the token is judged; otherwise a refused token would leave the user of an
    // earlier one for TokenDetails to sign on.
    tokenUser_.clear();
    if (Literal(call, token, violations) && !token.empty())
        for (const auto& user : site_.Users)
            if (Contains(user.Tokens, token))
                tokenUser_ = user.Key;
    if (tokenUser_.empty())
        return Data(JoinLines({"0", "Token not accepted", ""}));
    return Data(JoinLines(
        {site_.ServerName, site_.Volume, site_.Uci.empty() ? "1" : site_.Uci, site_.Device}));
}

Answer ProcedureSession::TokenDetails() {
    const SiteUser* u = site_.FindUser(tokenUser_);
    if (u == nullptr)
        return Data(JoinLines({"0", "", "", "No token sign-on was set up."}));
    // Copied before tokenUser_ is cleared below. The clearing makes each set-up good for one
    // sign-on: a second request for details needs a new KQNT SIGNON SETUP.
    userKey_ = tokenUser_;
    signedOn_ = true;
    tokenUser_.clear();
    return Data(JoinLines({u->Number, u->Name, u->StandardName, ""}));
}

Answer ProcedureSession::MapToken(const WireMessage& call, std::vector<std::string>& violations) {
    std::string token;
    if (!Literal(call, token, violations) || token.empty())
        return Data(JoinLines({"0", "No token was given."}));
    bool valid = false;
    // The token may be listed for mapping under any user of the site, not just the one signed on.
    for (const auto& user : site_.Users)
        valid = valid || Contains(user.MappingTokens, token);
    SiteUser* u = User();
    if (!valid || u == nullptr)
        return Data(JoinLines({"0", "The token is not valid for mapping."}));
    // Once added, the token leads TokenSetup to this user. Mapping it again succeeds without a
    // second entry.
    if (!Contains(u->Tokens, token))
        u->Tokens.push_back(token);
    return Data("1");
}

Answer ProcedureSession::Upload(const WireMessage& call, std::vector<std::string>& violations,
                                std::unique_lock<std::mutex>& site) {
    // Rests on an earlier HVN CREATE CONTEXT in this session; being signed on is not enough.
    if (context_ != kUploadContext)
        return Refuse(kNoContextText);
    const auto& entries = call.Params[0].Entries;
    const SiteUser* u = User();
    // Copied while the lock is held, because another link may change the site afterwards; u must
    // not be used below the unlock.
    const bool mayUpload = u != nullptr && u->MayUpload;
    // The rest is this link's and the store's, which locks each user's upload on its own: other
    // links' calls go on while the lines are stored and the file is written.
    site.unlock();
    switch (UploadPattern::Classify(entries)) {
    case UploadPattern::Call::Opening:
        // The pattern hears of the opening even if the user may not upload, together with the
        // answer given, so it can judge the calls that follow.
        pattern_.Opening(violations);
        pattern_.Opened(mayUpload);
        if (mayUpload)
            if (const std::size_t left = uploads_.Begin(userKey_); left > 0)
                notes_.push_back("a new upload drops " + std::to_string(left) +
                                 " lines of an unfinished one");
        return Data(mayUpload ? "1" : "0");
    case UploadPattern::Call::Processing:
        if (!mayUpload)
            return Refuse(kUploadNotAllowedText);
        if (pattern_.Processing(entries, violations)) {
            // Kept even if writing failed, so TakeProcessed hands out the error along with the
            // upload.
            lastProcessed_ = uploads_.Process(userKey_);
            // The client deletes the invoice after a processing call that went well: a file
            // that could not be written must not look like one.
            if (!lastProcessed_->WriteError.empty()) {
                pattern_.ProcessingFailed();
                return MError("The upload could not be stored: " + lastProcessed_->WriteError);
            }
        }
        // Also reached when the pattern rejects the call: nothing is processed then, and the
        // reason is in violations.
        return Data("");
    case UploadPattern::Call::Batch:
        break;
    }
    if (!mayUpload)
        return Refuse(kUploadNotAllowedText);
    // A batch out of order is answered with empty data, but none of its lines reach the store.
    if (!pattern_.Batch(entries, violations))
        return Data("");
    // The views point into the entries of the call, which outlive the call to StoreEntries, so the
    // texts need no copy here.
    std::vector<std::string_view> lines;
    lines.reserve(entries.size());
    for (const auto& entry : entries)
        if (entry.second != "\x01")
            lines.emplace_back(entry.second);
    // A limit of this stand-in, not a fault of the client: answered, logged, not a violation.
    if (const std::size_t dropped = uploads_.StoreEntries(userKey_, lines); dropped > 0) {
        const std::string text = "Stand-in server limit: an upload holds at most " +
                                 std::to_string(uploads_.MaxLines()) + " lines here; " +
                                 std::to_string(dropped) + " lines are dropped";
        // The same text goes to the notes, for TakeNotes, and to the client, so both name the same
        // number of dropped lines.
        notes_.push_back(text);
        return MError(text);
    }
    return Data("");
}

} // namespace orvek::testserver
