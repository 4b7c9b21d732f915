/*
 * Reply lines are turned into the values that the sign-on steps decide on, without any call to the
 * server. Readers that test Count() first give a default for a short reply, while those that index
 * directly let the list-index error through. Only ApplyTo changes an object outside the reader,
 * the user record.
 */
#include "broker/core/SignOnReplies.h"

#include "broker/core/Login.h"
#include "platform/Errors.h"
#include "platform/Pieces.h"

#include <algorithm>

namespace orvek {

namespace {

constexpr int kSetupStateLine = 5;
constexpr int kFirstProxyLine = 6;
constexpr int kMessageCountLine = 5;
constexpr int kUserInfoLines = 8;

} // namespace

SignOnState SignOnSetup::State() const {
    if (lines_.Count() <= kSetupStateLine)
        return SignOnState::CodesNeeded;
    const std::string& state = lines_[kSetupStateLine];
    if (state == "1")
        return SignOnState::SignedOn;
    if (state == "-1")
        return SignOnState::SingleSignOn;
    return SignOnState::CodesNeeded;
}

std::vector<std::string> SignOnSetup::ProxyServers() const {
    std::vector<std::string> servers;
    for (int i = kFirstProxyLine; i < lines_.Count(); ++i)
        servers.push_back(lines_[i]);
    return servers;
}

bool CodesAnswer::AcceptedAsNumber() const {
    return StrToInt(lines_[0]) > 0;
}

std::string CodesAnswer::RefusalReason() const {
    if (VerifyCodeExpired())
        return "Expired Verify Code";
    if (CodesRefused())
        return "Invalid Access/Verify Codes";
    return Message();
}

std::optional<std::vector<std::string>> CodesAnswer::Messages() const {
    if (lines_.Count() <= kMessageCountLine || lines_[kMessageCountLine] == "0")
        return std::nullopt;
    // Counted wide: the last line's number may lie past any int, and the reply's end raises
    // the list-index error long before it.
    const long long last =
        kMessageCountLine + static_cast<long long>(StrToInt(lines_[kMessageCountLine]));
    std::vector<std::string> messages;
    for (int i = kMessageCountLine + 1; i <= last; ++i)
        messages.push_back(lines_[i]);
    return messages;
}

VerifyCodeChangeAnswer VerifyCodeChangeAnswer::Read(const TextList& lines) {
    VerifyCodeChangeAnswer answer;
    // An empty reply counts as not changed, with an empty Reason.
    answer.Changed = lines.Count() > 0 && lines[0] == "0";
    if (!answer.Changed && lines.Count() > 1)
        answer.Reason = lines[1];
    return answer;
}

std::string ReadVerifyCodeHelp(const TextList& lines) {
    return lines.Count() > 0 ? lines[0] : std::string();
}

UserInfo::UserInfo(const TextList& lines) {
    const int n = std::min(lines.Count(), kUserInfoLines);
    for (int line = 0; line < n; ++line)
        fields_.push_back(lines[line]);
}

// The position in fields_ is the line number SetLine gets, so the order must stay that of the
// reply.
void UserInfo::ApplyTo(TOrvekUser& user) const {
    for (std::size_t line = 0; line < fields_.size(); ++line)
        user.SetLine(static_cast<int>(line), fields_[line]);
}

DivisionEntry DivisionEntry::Read(std::string_view line) {
    DivisionEntry entry;
    // "1^Main^500^1" gives the name "Main", the number "500" and IsDefault true.
    entry.Name = GetPiece(line, CaretDelimiter, 2);
    entry.Number = GetPiece(line, CaretDelimiter, 3);
    entry.IsDefault = GetPiece(line, CaretDelimiter, 4) == "1";
    return entry;
}

int DivisionReply::Count() const {
    return StrToInt(lines_[0]);
}

std::vector<DivisionEntry> DivisionReply::Entries() const {
    std::vector<DivisionEntry> entries;
    const int count = Count();
    for (int i = 1; i <= count; ++i)
        entries.push_back(DivisionEntry::Read(lines_[i]));
    return entries;
}

bool ReadDivisionAccepted(const TextList& lines) {
    return lines[0] == "1";
}

MappingAnswer MappingAnswer::Read(const TextList& lines) {
    MappingAnswer answer;
    // Here "0" means failure, the opposite of the verify-code change, so an empty reply is not a
    // failure.
    answer.Failed = lines.Count() > 0 && lines[0] == "0";
    if (answer.Failed && lines.Count() > 1)
        answer.Reason = lines[1];
    return answer;
}

// For "0^x^T^A" the status is 0, the token "T" and the account "A"; a first piece that is no
// number raises the conversion error.
int ProxyAnswerStatus(std::string_view answer) {
    return StrToInt(GetPiece(answer, CaretDelimiter, 1));
}

std::string ProxyAnswerToken(std::string_view answer) {
    return GetPiece(answer, CaretDelimiter, 3);
}

std::string ProxyAnswerAccount(std::string_view answer) {
    return GetPiece(answer, CaretDelimiter, 4);
}

} // namespace orvek
