// The sign-on's replies as the windowless sign-on and the sign-on windows read them: the input
// is a reply's data, cut into result lines as the broker cuts it, and every reader of
// broker/core/SignOnReplies.h reads it. Each answer must be what a plain reading of the reply's
// lines gives, and a reader fails only where that reading does: the list-index error for a line
// the reply lacks, the conversion error for a count that is not a number, nothing else. A
// division's window entry gives back the division's number (when the number holds no bracket).

#include "broker/core/Login.h"
#include "broker/core/SignOnProcs.h"
#include "broker/core/SignOnReplies.h"
#include "platform/Errors.h"
#include "platform/TextList.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/ReferenceText.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace orvek;
using orvek::fuzz::Field;
constexpr orvek::fuzz::Checker Check{"sign-on replies"};

// What a reader gave: a value, or which of the documented errors it raised.
enum class Error { ListIndex, Convert };
template <typename T> using Outcome = std::variant<T, Error>;

template <typename F> auto Run(F read) -> Outcome<decltype(read())> {
    try {
        return read();
    } catch (const EListIndexError&) {
        return Error::ListIndex;
    } catch (const EConvertError&) {
        return Error::Convert;
    }
}

// The reply's lines as a plain list, read the plain way.
struct Lines {
    std::vector<std::string> lines;

    int Count() const { return static_cast<int>(lines.size()); }
    Outcome<std::string> At(int i) const {
        if (i >= Count())
            return Error::ListIndex;
        return lines[static_cast<std::size_t>(i)];
    }
    Outcome<bool> Is(int i, const char* text) const {
        if (i >= Count())
            return Error::ListIndex;
        return lines[static_cast<std::size_t>(i)] == text;
    }
    Outcome<int> Number(int i) const {
        if (i >= Count())
            return Error::ListIndex;
        const std::optional<int> n = orvek::fuzz::Integer(lines[static_cast<std::size_t>(i)]);
        if (!n)
            return Error::Convert;
        return *n;
    }
};

template <typename T>
void Same(const Outcome<T>& got, const Outcome<T>& expected, const char* what) {
    Check(got == expected, what,
          got.index() != expected.index() ? "(a value where an error was due, or the other way)"
                                          : "(another value)");
}

// Greater than "0" byte by byte: a first byte above '0', or "0" followed by more.
bool AboveZero(const std::string& text) {
    return !text.empty() &&
           (static_cast<unsigned char>(text[0]) > '0' || (text[0] == '0' && text.size() > 1));
}

void Setup(const TextList& reply, const Lines& ref) {
    const SignOnSetup setup(reply);
    Same(Run([&] { return setup.ServerName(); }), ref.At(0), "set-up: server name");
    Same(Run([&] { return setup.Volume(); }), ref.At(1), "set-up: volume");
    Same(Run([&] { return setup.Uci(); }), ref.At(2), "set-up: UCI");
    Same(Run([&] { return setup.Port(); }), ref.At(3), "set-up: port");
    SignOnState state = SignOnState::CodesNeeded;
    if (ref.Count() > 5 && ref.lines[5] == "1")
        state = SignOnState::SignedOn;
    else if (ref.Count() > 5 && ref.lines[5] == "-1")
        state = SignOnState::SingleSignOn;
    Check(setup.State() == state, "set-up: the state of line 5");
    const std::vector<std::string> proxies(ref.lines.begin() + std::min(ref.Count(), 6),
                                           ref.lines.end());
    Check(setup.ProxyServers() == proxies, "set-up: the proxy servers of lines 6 on");
}

void Codes(const TextList& reply, const Lines& ref) {
    const CodesAnswer answer(reply);
    Same(Run([&] { return answer.UserNumber(); }), ref.At(0), "codes: user number");
    Outcome<bool> above = Error::ListIndex;
    if (ref.Count() > 0)
        above = AboveZero(ref.lines[0]);
    Same(Run([&] { return answer.Accepted(); }), above, "codes: accepted");
    Outcome<bool> asNumber = Error::ListIndex;
    if (const Outcome<int> n = ref.Number(0); std::holds_alternative<int>(n))
        asNumber = std::get<int>(n) > 0;
    else
        asNumber = std::get<Error>(n);
    Same(Run([&] { return answer.AcceptedAsNumber(); }), asNumber, "codes: accepted as a number");
    Same(Run([&] { return answer.CodesRefused(); }), ref.Is(0, "0"), "codes: refused");
    Same(Run([&] { return answer.SignOnRefused(); }), ref.Is(1, "1"), "codes: sign-on refused");
    Same(Run([&] { return answer.VerifyCodeExpired(); }), ref.Is(2, "1"), "codes: expired");
    Same(Run([&] { return answer.Message(); }), ref.At(3), "codes: message");

    // The reason: the tests in their order, each line read only when its turn comes.
    Outcome<std::string> reason = Error::ListIndex;
    if (ref.Count() > 2 && ref.lines[2] == "1")
        reason = std::string("Expired Verify Code");
    else if (ref.Count() > 2 && ref.lines[0] == "0")
        reason = std::string("Invalid Access/Verify Codes");
    else if (ref.Count() > 2)
        reason = ref.At(3);
    Same(Run([&] { return answer.RefusalReason(); }), reason, "codes: refusal reason");

    using Messages = std::optional<std::vector<std::string>>;
    Outcome<Messages> messages = Messages{};
    if (ref.Count() > 5 && ref.lines[5] != "0") {
        const Outcome<int> n = ref.Number(5);
        if (std::holds_alternative<Error>(n))
            messages = std::get<Error>(n);
        else if (std::get<int>(n) > ref.Count() - 6)
            messages = Error::ListIndex;
        else
            messages = Messages(std::vector<std::string>(
                ref.lines.begin() + 6, ref.lines.begin() + 6 + std::max(0, std::get<int>(n))));
    }
    Same(Run([&] { return answer.Messages(); }), messages, "codes: messages after sign-on");
}

void Divisions(const TextList& reply, const Lines& ref) {
    const DivisionReply divisions(reply);
    const Outcome<int> count = ref.Number(0);
    Same(Run([&] { return divisions.Count(); }), count, "divisions: count");
    const auto entries = Run([&] { return divisions.Entries(); });
    if (std::holds_alternative<Error>(count)) {
        Check(entries.index() == 1 && std::get<Error>(entries) == std::get<Error>(count),
              "divisions: entries without a count");
        return;
    }
    const int n = std::get<int>(count);
    if (n > ref.Count() - 1) {
        Check(entries.index() == 1 && std::get<Error>(entries) == Error::ListIndex,
              "divisions: more entries counted than sent were read");
        return;
    }
    Check(entries.index() == 0, "divisions: the entries sent were not read");
    const std::vector<DivisionEntry>& read = std::get<0>(entries);
    Check(read.size() == static_cast<std::size_t>(std::max(0, n)), "divisions: number of entries");
    for (std::size_t i = 0; i < read.size(); ++i) {
        const std::string& line = ref.lines[i + 1];
        Check(read[i].Name == Field(line, "^", 2) && read[i].Number == Field(line, "^", 3) &&
                  read[i].IsDefault == (Field(line, "^", 4) == "1"),
              "divisions: the pieces of line", line);
    }
}

// Every line as a division line: the entry the window lists gives back the number it sends.
void DivisionLines(const Lines& ref) {
    for (const std::string& line : ref.lines) {
        const DivisionEntry entry = DivisionEntry::Read(line);
        Check(entry.ListText() == "(" + entry.Number + ") " + entry.Name, "division entry text");
        if (entry.Number.find_first_of("()") == std::string::npos)
            Check(DivisionNumberOf(entry.ListText()) == entry.Number,
                  "the window's entry sends another number:", line);
    }
}

void Others(const TextList& reply, const Lines& ref) {
    const VerifyCodeChangeAnswer change = VerifyCodeChangeAnswer::Read(reply);
    const bool changed = ref.Count() > 0 && ref.lines[0] == "0";
    Check(change.Changed == changed &&
              change.Reason == (!changed && ref.Count() > 1 ? ref.lines[1] : std::string()),
          "verify-code change answer");
    Check(ReadVerifyCodeHelp(reply) == (ref.Count() > 0 ? ref.lines[0] : std::string()),
          "verify-code help");

    // The user's record: the lines the reply holds, up to 8, over what it held before.
    const UserInfo info(reply);
    TOrvekUser user;
    for (int i = 0; i < 8; ++i)
        user.SetLine(i, "before " + std::to_string(i));
    info.ApplyTo(user);
    const std::string fields[] = {user.InfoLine0(), user.InfoLine1(), user.InfoLine2(),
                                  user.Division(),  user.InfoLine4(), user.InfoLine5(),
                                  user.InfoLine6(), user.InfoLine7()};
    for (int i = 0; i < 8; ++i)
        Check(fields[i] == (i < ref.Count() ? ref.lines[static_cast<std::size_t>(i)]
                                            : "before " + std::to_string(i)),
              "user info: field", std::to_string(i));

    Same(Run([&] { return ReadDivisionAccepted(reply); }), ref.Is(0, "1"), "division accepted");
    Outcome<bool> token = Error::ListIndex;
    if (ref.Count() > 2)
        token = !ref.lines[2].empty();
    Same(Run([&] { return TokenSetup(reply).Accepted(); }), token, "token set-up accepted");
    Outcome<bool> established = Error::ListIndex;
    if (ref.Count() > 0)
        established = !ref.lines[0].empty() && ref.lines[0] != "0";
    Same(Run([&] { return SignOnDetails(reply).Established(); }), established,
         "sign-on details established");
    Same(Run([&] { return SignOnDetails(reply).Reason(); }), ref.At(3), "sign-on details reason");
    const MappingAnswer mapping = MappingAnswer::Read(reply);
    const bool failed = ref.Count() > 0 && ref.lines[0] == "0";
    Check(mapping.Failed == failed &&
              mapping.Reason == (failed && ref.Count() > 1 ? ref.lines[1] : std::string()),
          "mapping answer");
}

// Splits the data as the broker does: CR LF, LF or CR ends a line, a final break adds none.
Lines Split(const std::string& data) {
    Lines out;
    std::string line;
    bool open = false;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] != '\r' && data[i] != '\n') {
            line += data[i];
            open = true;
            continue;
        }
        out.lines.push_back(line);
        line.clear();
        open = false;
        if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n')
            ++i;
    }
    if (open)
        out.lines.push_back(line);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    TextList reply;
    reply.SetText(bytes);
    const Lines ref = Split(bytes);
    Check(reply.Lines() == ref.lines, "the result lines are not the reply's lines");
    Setup(reply, ref);
    Codes(reply, ref);
    Divisions(reply, ref);
    DivisionLines(ref);
    Others(reply, ref);
    return 0;
}
