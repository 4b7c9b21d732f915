/*
 * Turns the front of a byte buffer into one message. ParseMessage runs Parse, which walks a Cursor
 * over the buffer in wire order and leaves by an exception when bytes run out or the framing
 * cannot be followed; ParseMessage turns those exceptions into a status. Mismatches that still
 * leave the next field findable go into the message's Violations, and reading goes on. No state is
 * kept between calls, so after NeedMore the caller has to pass the same bytes again with more
 * behind them.
 */
#include "tools/testserver/WireParser.h"

#include "platform/Sockets.h"

namespace orvek::testserver {

namespace {

// Thrown by Cursor when the buffer ends inside a field. ParseMessage answers it with a default
// ParseResult, whose status is already NeedMore.
struct NeedMore {};

// A text quoted in a violation, cut so that no violation carries a whole message.
std::string Quoted(std::string_view text) {
    // A text of 75 bytes becomes its first 60 in quotes, then "... (75 bytes)".
    constexpr std::size_t kShown = 60;
    if (text.size() <= kShown)
        return "'" + std::string(text) + "'";
    return "'" + std::string(text.substr(0, kShown)) + "'... (" + std::to_string(text.size()) +
           " bytes)";
}
// Thrown when the place of the next field can no longer be known. Unlike a violation it ends the
// parse, and the message read so far is dropped.
struct Broken {
    std::string what;
};

// A reading position over bytes it does not own: the views it hands out point into the caller's
// buffer and hold only as long as that does. pos_ stays at or below the size, which the
// subtractions below rely on.
class Cursor {
public:
    explicit Cursor(std::string_view bytes) : bytes_(bytes) {}

    std::string_view Take(std::size_t n) {
        // Compares with what is left rather than adding n to pos_, and throws before moving.
        if (bytes_.size() - pos_ < n)
            throw NeedMore{};
        const std::string_view part = bytes_.substr(pos_, n);
        pos_ += n;
        return part;
    }
    char Peek() {
        if (pos_ >= bytes_.size())
            throw NeedMore{};
        return bytes_[pos_];
    }
    // Throws NeedMore when fewer bytes are left than text has, even if those at hand already
    // differ, so callers first make sure that the bytes are due.
    bool StartsWith(std::string_view text) {
        if (bytes_.size() - pos_ < text.size())
            throw NeedMore{};
        return bytes_.substr(pos_, text.size()) == text;
    }
    // Reads a zero-padded decimal field of fixed width: "00010" gives 10. The widths used are 3
    // and 5, so the value cannot overflow.
    std::size_t Digits(std::size_t width, const char* what) {
        const std::string_view digits = Take(width);
        std::size_t value = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9')
                throw Broken{std::string(what) + " is not " + std::to_string(width) +
                             " digits: " + Quoted(digits)};
            value = value * 10 + static_cast<std::size_t>(c - '0');
        }
        return value;
    }
    std::size_t Pos() const { return pos_; }

private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

// Reads a call text's own fields (it is complete in memory, so running short is a violation).
void ParseCallText(std::string_view text, WireMessage& m) {
    if (text.empty()) {
        m.Violations.push_back("empty call text");
        return;
    }
    if (text[0] != '0' && text[0] != '1')
        m.Violations.push_back(std::string("list flag is '") + text[0] + "'");
    m.ListFlag = text[0] == '1';
    // The search starts after the flag, so a '^' in the flag's place is not taken for the end of
    // the name.
    const auto caret = text.find('^', 1);
    if (caret == std::string_view::npos) {
        m.Violations.push_back("call text without '^' after the procedure name");
        m.Procedure = std::string(text.substr(1));
        return;
    }
    m.Procedure = std::string(text.substr(1, caret - 1));
    if (m.Procedure.find('\0') != std::string::npos)
        m.Violations.push_back("a byte 0 in the procedure name");
    if (m.Procedure.empty())
        m.Violations.push_back("empty procedure name");
    if (m.Procedure.size() > 100)
        m.Violations.push_back("procedure name longer than 100 characters");
    std::string_view rest = text.substr(caret + 1);
    // Gives npos for a non-digit instead of throwing: the call text's own length is already known,
    // so a bad count inside it does not lose the framing. An empty part would read as 0, which is
    // why the callers check the size first.
    auto digits = [&](std::string_view part) {
        std::size_t v = 0;
        for (const char c : part) {
            if (c < '0' || c > '9')
                return std::string_view::npos;
            v = v * 10 + static_cast<std::size_t>(c - '0');
        }
        return v;
    };
    if (rest.size() < 5 || digits(rest.substr(0, 5)) == std::string_view::npos) {
        m.Violations.push_back("parameter descriptors without a 5-digit count");
        return;
    }
    // In "1NAME^000060032.x" the count is 6 and the descriptors are "0032.x": length 3, then kind
    // '2' with the value ".x".
    const std::size_t count = digits(rest.substr(0, 5));
    std::string_view descriptors = rest.substr(5);
    // A wrong count is only recorded; the loop below goes by the bytes that are really there.
    if (descriptors.size() != count)
        m.Violations.push_back("descriptor count says " + std::to_string(count) + ", " +
                               std::to_string(descriptors.size()) + " bytes follow");
    while (!descriptors.empty()) {
        if (descriptors.size() < 3 || digits(descriptors.substr(0, 3)) == std::string_view::npos) {
            m.Violations.push_back("parameter descriptor without a 3-digit count");
            return;
        }
        const std::size_t n = digits(descriptors.substr(0, 3));
        // At least three bytes are left here, so the subtraction cannot wrap. A length of 0 is
        // refused because the kind code needs one byte.
        if (descriptors.size() - 3 < n || n == 0) {
            m.Violations.push_back("parameter descriptor of " + std::to_string(n) +
                                   " bytes does not fit");
            return;
        }
        const std::string_view d = descriptors.substr(3, n);
        descriptors.remove_prefix(3 + n);
        WireParam p;
        p.Code = d[0];
        p.Value = std::string(d.substr(1));
        if (p.Code != '0' && p.Code != '1' && p.Code != '2')
            m.Violations.push_back(std::string("parameter kind code '") + p.Code + "'");
        if (p.Code == '2' && p.Value != ".x")
            m.Violations.push_back("list parameter descriptor '2" + p.Value + "' is not '2.x'");
        if (p.Value.find('\0') != std::string::npos)
            m.Violations.push_back("a byte 0 in parameter " + std::to_string(m.Params.size()));
        // Parameters with an unknown kind are kept too, so positions stay right. Parse reads a
        // list block for each one of kind '2' gathered here, also after an early return.
        m.Params.push_back(std::move(p));
    }
}

ParseResult Parse(std::string_view buffer) {
    ParseResult result;
    Cursor in(buffer);
    WireMessage& m = result.Message;
    if (in.Take(5) != "{HVN}")
        throw Broken{"message does not start with {HVN}"};
    const std::size_t count = in.Digits(5, "message count");
    // The message count covers what comes after its own digits, so the position is kept here for
    // the comparison at the end.
    const std::size_t afterCount = in.Pos();

    if (in.Peek() != '|') {
        // The good-bye has no version: '00010' '00005#BYE#'.
        const std::size_t n = in.Digits(5, "good-bye count");
        const std::string_view text = in.Take(n);
        if (text != "#BYE#")
            throw Broken{"neither a call nor the good-bye: " + Quoted(text)};
        m.MessageKind = WireMessage::Kind::Goodbye;
    } else {
        in.Take(1);
        // The version's length is one raw byte, not digits. Without the unsigned cast a byte above
        // 127 could turn negative and then into a huge size.
        const auto length = static_cast<unsigned char>(in.Take(1)[0]);
        m.Version = std::string(in.Take(length));
        if (length == 0)
            m.Violations.push_back("empty version (it must be sent as '0')");
        const std::size_t bodyCount = in.Digits(5, "body count");
        // A body too short for the handshake text is a call's, however it starts; and a call's
        // starts with a digit, so its reading never waits for bytes past its own end.
        if (bodyCount >= 10 && in.Peek() == 'T' && in.StartsWith("TCPconnect")) {
            m.MessageKind = WireMessage::Kind::Handshake;
            const std::string text(in.Take(bodyCount));
            // 'TCPconnect^address^port^host^'
            std::vector<std::string> fields;
            std::size_t start = 0;
            // Each field has to be closed by '^'. "TCPconnect^a^1^h^" gives four fields with start
            // at 17, the text's size; without the last '^' only three are found and start stays at
            // 15 of 16.
            for (std::size_t caret; (caret = text.find('^', start)) != std::string::npos;
                 start = caret + 1)
                fields.push_back(text.substr(start, caret - start));
            if (fields.size() != 4 || start != text.size())
                m.Violations.push_back("handshake text " + Quoted(text) + " is not four fields");
            // The check that chose this branch looked at a prefix only, so "TCPconnectX^" arrives
            // here.
            if (!fields.empty() && fields[0] != "TCPconnect")
                m.Violations.push_back("handshake starts with '" + fields[0] +
                                       "', not 'TCPconnect'");
            if (fields.size() > 1) {
                m.Address = fields[1];
                if (!sock::ParseDottedAddress(m.Address))
                    m.Violations.push_back("handshake address '" + m.Address +
                                           "' is not a dotted IPv4 address");
            }
            if (fields.size() > 2) {
                const std::string& port = fields[2];
                // At most five characters, all digits, means that stoi below can neither throw nor
                // overflow.
                if (port.empty() || port.size() > 5 ||
                    port.find_first_not_of("0123456789") != std::string::npos) {
                    m.Violations.push_back("handshake port '" + port + "' is not a number");
                } else {
                    m.Port = std::stoi(port);
                    if (m.Port < 1 || m.Port > 65535)
                        m.Violations.push_back("handshake port " + port +
                                               " is not between 1 and 65535");
                }
            }
            if (fields.size() > 3) {
                m.HostName = fields[3];
                if (m.HostName.empty())
                    m.Violations.push_back("handshake without a host name");
            }
            if (text.find('\0') != std::string::npos)
                m.Violations.push_back("a byte 0 in the handshake text");
            if (m.Version != "1.108")
                m.Violations.push_back("handshake version '" + m.Version + "'");
        } else {
            // The body count covers the header and call blocks with their own counts, not the
            // lists after them: a 7-byte header and a 17-byte call text make 3 + 7 + 5 + 17 = 32.
            const std::size_t bodyStart = in.Pos();
            const std::size_t headerCount = in.Digits(3, "header block count");
            const std::string_view header = in.Take(headerCount);
            if (headerCount != 7 || header != "HVN;;;;")
                m.Violations.push_back("header block " + Quoted(header));
            const std::size_t callCount = in.Digits(5, "call block count");
            ParseCallText(in.Take(callCount), m);
            if (in.Pos() - bodyStart != bodyCount)
                m.Violations.push_back("body count says " + std::to_string(bodyCount) + ", " +
                                       std::to_string(in.Pos() - bodyStart) + " bytes follow");
            bool anyList = false;
            bool emptyValue = false;
            // List blocks follow the body in the order of the list parameters, without naming the
            // one they belong to.
            for (std::size_t i = 0; i < m.Params.size(); ++i) {
                WireParam& p = m.Params[i];
                if (p.Code != '2')
                    continue;
                anyList = true;
                std::size_t sent = 0;
                bool nul = false;
                for (;;) {
                    // An entry is two counted texts: "0011003abc" is subscript "1" with value
                    // "abc". As "000" ends the list, a subscript cannot be empty.
                    const std::size_t subLength = in.Digits(3, "list subscript count");
                    if (subLength == 0)
                        break; // '000' ends the list
                    const std::string_view subscript = in.Take(subLength);
                    const std::size_t valueLength = in.Digits(3, "list value count");
                    const std::string_view value = in.Take(valueLength);
                    emptyValue = emptyValue || valueLength == 0;
                    nul = nul || subscript.find('\0') != std::string_view::npos ||
                          value.find('\0') != std::string_view::npos;
                    // Entries past the limit are still read, because the cursor has to reach the
                    // closing "000" to find what comes next.
                    if (++sent <= kMaxListEntries)
                        p.Entries.emplace_back(subscript, value);
                }
                if (nul)
                    m.Violations.push_back("a byte 0 in a list entry of parameter " +
                                           std::to_string(i));
                if (sent > kMaxListEntries)
                    m.Violations.push_back("parameter " + std::to_string(i) + " has " +
                                           std::to_string(sent) + " list entries; only the first " +
                                           std::to_string(kMaxListEntries) + " are kept");
            }
            if (emptyValue)
                m.Violations.push_back("empty list value (it must be sent as the byte 1)");
            if (anyList != m.ListFlag)
                m.Violations.push_back(std::string("list flag is ") + (m.ListFlag ? "1" : "0") +
                                       " with" + (anyList ? "" : "out") + " a list parameter");
        }
    }
    // The lists are included here. The message ends where its own fields end, even when the count
    // disagrees, and that place is what Consumed reports.
    const std::size_t followed = in.Pos() - afterCount;
    if (followed != count)
        m.Violations.push_back("message count says " + std::to_string(count) + ", " +
                               std::to_string(followed) + " bytes follow");
    result.Outcome = ParseResult::Status::Complete;
    result.Consumed = in.Pos();
    return result;
}

} // namespace

ParseResult ParseMessage(std::string_view buffer) {
    try {
        ParseResult result = Parse(buffer);
        // Whole or in pieces, a message past the limit reads the same: broken.
        if (result.Consumed > kMaxRequestBytes) {
            result = ParseResult{};
            result.Outcome = ParseResult::Status::Broken;
            result.Error = "message larger than " + std::to_string(kMaxRequestBytes) + " bytes";
        }
        return result;
    } catch (const NeedMore&) {
        ParseResult result;
        // Without this a list that is never closed would keep the caller waiting for more bytes
        // without end.
        if (buffer.size() > kMaxRequestBytes) {
            result.Outcome = ParseResult::Status::Broken;
            result.Error = "message larger than " + std::to_string(kMaxRequestBytes) + " bytes";
        }
        return result;
    } catch (const Broken& broken) {
        ParseResult result;
        result.Outcome = ParseResult::Status::Broken;
        result.Error = broken.what;
        return result;
    }
}

std::string WithoutQuotedBytes(std::string_view violation) {
    const std::size_t quote = violation.find('\'');
    if (quote == std::string_view::npos)
        return std::string(violation);
    // "handshake port 'ab' is not a number" becomes "handshake port (quoted bytes withheld)". The
    // cut is at the first quote because the quoted bytes may hold quotes themselves, so a closing
    // one could not be told apart.
    return std::string(violation.substr(0, quote)) + "(quoted bytes withheld)";
}

std::string EntryValue(const std::string& sent) {
    // Only a value that is exactly this one byte is changed. Parse leaves it as sent in Entries,
    // so whoever needs the meaning has to call this.
    return sent == "\x01" ? std::string() : sent;
}

} // namespace orvek::testserver
