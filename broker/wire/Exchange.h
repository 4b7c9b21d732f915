#pragma once
// One exchange over the open link: the framed message goes out, the reply comes back up to its
// end mark, an M error in the reply is raised, and the time limit bounds the whole of it.
// Every failure is raised as EBrokerError through RaiseBrokerError.

#include "platform/Sockets.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace orvek {

class TParams;

// The bytes in front of every message on the wire.
inline constexpr std::string_view kFrameMark = "{HVN}";
// A reply whose data starts with this byte reports an M error; the rest is its text.
inline constexpr char kMErrorMark = '\x18';
// Replies are received in chunks of this size.
inline constexpr std::size_t kReceiveChunk = 32767;
// A reply that grows past this is refused ("recv", 10040) instead of filling the memory.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{64} * 1024 * 1024;
// The keep-alive call, which leaves the mouse cursor alone.
inline constexpr std::string_view kKeepAliveProcedure = "HVN IM HERE";

// What the server answered: the data (without the end mark) and the two counted segments.
struct TServerReply {
    std::string Data;
    // The server's error text; empty when the call succeeded.
    std::string FirstSegment;
    std::string SecondSegment;
};

// One remote procedure call: sets the time limit, builds the request, marks the parameters as
// sent (MarkSent) and exchanges it. Shows the hourglass while it runs (not for the keep-alive
// call) when the arrow was shown.
TServerReply CallServer(sock::TSocket socket, std::string_view remoteProcedure,
                        std::string_view rpcVersion, TParams* params, int timeLimit);

// Sends "{HVN}" + message and reads the reply. The message holds no byte 0 (BuildRequest
// refuses one), and the mark and the message go out together without being copied. A late reply
// of a call that the time limit cut off is read and dropped first, within one limit; the call
// then has its full limit, so an exchange takes at most two limits.
TServerReply SendAndReceive(sock::TSocket socket, std::string_view message);

// Reads one counted segment: a length byte, then that many bytes.
std::string ReadCountedText(sock::TSocket socket);

} // namespace orvek
