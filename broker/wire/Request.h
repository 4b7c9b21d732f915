#pragma once
// The request message of one remote procedure call, byte for byte (without the "{HVN}" mark,
// which the sender puts in front).

#include <cstddef>
#include <string>
#include <string_view>

namespace orvek {

class TParams;

// The length of the text in `width` decimal digits (padded with "0"; only the last `width`
// digits when it needs more), then the text.
std::string LengthPrefixed(std::string_view text, int width);

// "|", one byte holding the length (modulo 256), then the text; the empty text is sent as "0".
std::string BytePrefixed(std::string_view text);

// '007HVN;;;;'
std::string BuildHeaderBlock();

// The request for the call. `params` may be null (no parameters); they are only read.
// A call that the format cannot carry (a text longer than its prefix can count, a message past
// 99,999 bytes, a version over 255 bytes, an empty subscript, a byte 0 in any text, a "^" in the
// procedure name) is refused
// before anything is built: EBrokerError 20007 with an Action naming what did not fit.
// When a parameter is marked as holding a secret, every buffer the encoder frees is wiped first,
// and the caller wipes the message it gets.
std::string BuildRequest(std::string_view remoteProcedure, std::string_view version,
                         const TParams* params);

// The same request written at the start of `buffer`, whose size only grows, so that a buffer
// kept for every call is allocated once and never filled in vain; returns the request's size.
// A list parameter's ListWriter writes its entries straight into the buffer (which then grows
// to the largest message once); entries that take the message past 99,999 bytes are refused as
// "list entries of parameter <n>".
std::size_t BuildRequestInto(std::string& buffer, std::string_view remoteProcedure,
                             std::string_view version, const TParams* params);

// Leaves each list parameter as its request carries it: its Value becomes ".x" and every empty
// entry value the byte 1. The sender does this once the request is built, so that the caller's
// parameters read as what the server was sent.
void MarkSent(TParams& params);

} // namespace orvek
