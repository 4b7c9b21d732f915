#include "tools/testserver/Fault.h"

#include <stdexcept>
#include <vector>

namespace orvek::testserver {

// What stays at Answer here and in Pieces: the normal answer is sent, just later or in parts.
Fault Fault::Delay(int ms) {
    Fault f;
    f.DelayMs = ms;
    return f;
}

Fault Fault::Pieces(int bytes, int gapMs) {
    Fault f;
    f.PieceBytes = bytes;
    f.PieceGapMs = gapMs;
    return f;
}

Fault Fault::CloseBeforeEnd() {
    Fault f;
    f.What = Action::CloseBeforeEnd;
    return f;
}

Fault Fault::MError(std::string text) {
    Fault f;
    f.What = Action::MError;
    f.Text = std::move(text);
    return f;
}

Fault Fault::ErrorSegment(std::string text) {
    Fault f;
    f.What = Action::ErrorSegment;
    f.Text = std::move(text);
    return f;
}

Fault Fault::Reply(std::string data) {
    Fault f;
    f.What = Action::Scripted;
    f.Text = std::move(data);
    return f;
}

Fault Fault::RawReply(std::string bytes) {
    Fault f;
    f.What = Action::Raw;
    f.Text = std::move(bytes);
    return f;
}

Fault Fault::ResetConnection() {
    Fault f;
    f.What = Action::Reset;
    return f;
}

Fault Fault::Silence() {
    Fault f;
    f.What = Action::NoReply;
    return f;
}

Fault Fault::Flood(std::size_t bytes) {
    Fault f;
    f.What = Action::Flood;
    f.FloodBytes = bytes;
    return f;
}

namespace {

// A whole number from `least` on: a negative wait or size would be taken as a huge one, and a
// count of calls below 1 as "every call".
int Number(const std::string& text, const std::string& item, int least = 0) {
    int n = 0;
    try {
        std::size_t used = 0;
        n = std::stoi(text, &used);
        // Trailing text such as "12x" is refused here. The throw lands in the handler below, which
        // gives it the same message as an empty or too large number.
        if (used != text.size())
            throw std::invalid_argument(text);
    } catch (const std::exception&) {
        throw std::invalid_argument("fault item '" + item + "' needs a number");
    }
    // Tested outside the try block, so that this message is not replaced by the general one.
    if (n < least)
        throw std::invalid_argument("fault item '" + item + "' needs a number from " +
                                    std::to_string(least));
    return n;
}

} // namespace

Fault ParseFault(const std::string& text) {
    Fault f;
    std::size_t start = 0;
    // For "delay:1500,times:1" (18 characters) start goes 0, 11, 19, and 19 ends the loop. Running
    // while start equals the size means that an empty text or a trailing comma yields an empty
    // item, which is refused as unknown.
    while (start <= text.size()) {
        const auto comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? text.size() + 1 : comma + 1;
        const auto colon = item.find(':');
        // Only the first colon separates, so "merror:a:b" has the text "a:b". A comma always ends
        // the item, so a text cannot contain one.
        const std::string name = item.substr(0, colon);
        const std::string arg = colon == std::string::npos ? std::string() : item.substr(colon + 1);
        if (name == "delay") {
            f.DelayMs = Number(arg, item);
        } else if (name == "pieces") {
            // "pieces:3:10" sends 3 bytes at a time with 10 ms between; "pieces:3" leaves the gap
            // at 0.
            const auto second = arg.find(':');
            f.PieceBytes = Number(arg.substr(0, second), item);
            if (second != std::string::npos)
                f.PieceGapMs = Number(arg.substr(second + 1), item);
        } else if (name == "close-before-end") {
            // Items that set What replace one another, so the last one in the text decides the
            // action.
            f.What = Fault::Action::CloseBeforeEnd;
        } else if (name == "merror") {
            f.What = Fault::Action::MError;
            f.Text = arg;
        } else if (name == "error") {
            f.What = Fault::Action::ErrorSegment;
            f.Text = arg;
        } else if (name == "reply") {
            f.What = Fault::Action::Scripted;
            f.Text = arg;
        } else if (name == "raw") {
            f.What = Fault::Action::Raw;
            f.Text = arg;
        } else if (name == "reset") {
            f.What = Fault::Action::Reset;
        } else if (name == "noreply") {
            f.What = Fault::Action::NoReply;
        } else if (name == "flood") {
            f.What = Fault::Action::Flood;
            // Number has refused negative values, so the conversion to an unsigned size cannot
            // wrap.
            f.FloodBytes = static_cast<std::size_t>(Number(arg, item));
        } else if (name == "times") {
            f.Times = Number(arg, item, 1);
        } else if (name == "callback-delay") {
            f.CallbackDelayMs = Number(arg, item);
        } else if (name == "no-callback") {
            f.NoCallback = true;
        } else if (name == "intruder-first") {
            f.IntruderFirst = true;
        } else {
            throw std::invalid_argument("unknown fault item '" + item + "'");
        }
    }
    return f;
}

} // namespace orvek::testserver
