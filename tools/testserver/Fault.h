#pragma once
// Faults the stand-in server can put into its answer to a call, chosen per procedure name. The
// handshake and the good-bye are addressed by the names kHandshake and kGoodbye.

#include <cstddef>
#include <string>

namespace orvek::testserver {

inline constexpr const char* kHandshake = "#HANDSHAKE#";
inline constexpr const char* kGoodbye = "#BYE#";

struct Fault {
    enum class Action {
        Answer,         // the normal answer (possibly delayed or in pieces)
        MError,         // data = the byte 24 + Text
        ErrorSegment,   // first segment = Text, empty data
        Scripted,       // data = Text (for the handshake: the handshake reply)
        Raw,            // exactly the bytes of Text, nothing added
        CloseBeforeEnd, // the answer without its end mark, then an orderly close
        Reset,          // no answer: the connection is reset at once
        NoReply,        // no answer at all; the connection stays open
        Flood,          // empty segments, then FloodBytes of data and no end mark
    };

    Action What = Action::Answer;
    std::string Text;
    // Wait this long before answering.
    int DelayMs = 0;
    // Send the reply in pieces of this many bytes (0: in one piece), PieceGapMs apart.
    int PieceBytes = 0;
    int PieceGapMs = 0;
    // Flood only: how many data bytes follow the segments.
    std::size_t FloodBytes = 0;
    // How many calls it applies to; -1 for every call.
    int Times = -1;
    // Handshake only: wait before connecting back, or never connect back.
    int CallbackDelayMs = 0;
    bool NoCallback = false;
    // Handshake only: first connect back from another address (127.0.0.2), which the client
    // must turn away, then as the server.
    bool IntruderFirst = false;

    static Fault Delay(int ms);
    static Fault Pieces(int bytes, int gapMs = 0);
    static Fault CloseBeforeEnd();
    static Fault MError(std::string text);
    static Fault ErrorSegment(std::string text);
    static Fault Reply(std::string data);
    static Fault RawReply(std::string bytes);
    static Fault ResetConnection();
    static Fault Silence();
    static Fault Flood(std::size_t bytes);
    Fault& Once() {
        Times = 1;
        return *this;
    }
};

// Reads the command-line form: comma-separated items, e.g. "delay:1500,times:1",
// "pieces:3:10", "close-before-end", "merror:TEXT", "error:TEXT", "reply:TEXT", "raw:TEXT",
// "reset", "noreply", "flood:BYTES", "callback-delay:MS", "no-callback", "intruder-first". Throws
// std::invalid_argument.
Fault ParseFault(const std::string& text);

} // namespace orvek::testserver
