#pragma once
// The server's reading of what a client sends: the handshake, a remote procedure call or the
// good-bye, each after the "{HVN}" mark. Every count is checked; what does not match is recorded
// as a violation rather than guessed around. Bytes that cannot be framed at all break the
// stream.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvek::testserver {

struct WireParam {
    char Code = '0'; // '0' literal, '1' reference, '2' list
    std::string Value;
    // List entries in the order sent (subscript, value); an empty value arrives as the byte 1.
    std::vector<std::pair<std::string, std::string>> Entries;
};

struct WireMessage {
    enum class Kind { Call, Handshake, Goodbye };
    Kind MessageKind = Kind::Call;
    std::string Version;
    // Call
    std::string Procedure;
    bool ListFlag = false;
    std::vector<WireParam> Params;
    // Handshake
    std::string Address;
    int Port = 0;
    std::string HostName;

    std::vector<std::string> Violations;
};

struct ParseResult {
    enum class Status { NeedMore, Complete, Broken };
    Status Outcome = Status::NeedMore;
    std::size_t Consumed = 0; // bytes of the message, "{HVN}" included (when Complete)
    WireMessage Message;
    std::string Error; // why the stream broke (when Broken)
};

// Largest message the server takes: "{HVN}", the five-digit message count and the most bytes
// that count can say. A stream that passes it without a complete message breaks.
inline constexpr std::size_t kMaxRequestBytes = 5 + 5 + 99999;
// List entries kept per message (an upload batch sends 1003); those past it are counted, not
// kept, and are a violation.
inline constexpr std::size_t kMaxListEntries = 2048;

// Reads one message from the start of the buffer.
ParseResult ParseMessage(std::string_view buffer);

// A violation text without the bytes of the message it quotes (everything from its first
// quote on), for where the message itself must not be written.
std::string WithoutQuotedBytes(std::string_view violation);

// The value a list entry means: the byte 1 stands for the empty text.
std::string EntryValue(const std::string& sent);

} // namespace orvek::testserver
