// The stand-in server's fault specs ("delay:1500,times:1"). Whatever the text, it is refused with
// std::invalid_argument and nothing else, or read into a fault whose numbers make sense (no
// negative wait, size or count; a count of calls from 1 on); the fault written back in the same
// form reads as the same fault.

#include "tests/fuzz/FuzzCheck.h"
#include "tools/testserver/Fault.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using orvek::testserver::Fault;
using Action = Fault::Action;
constexpr orvek::fuzz::Checker Check{"fault spec"};

const char* TextItem(Action what) {
    switch (what) {
    case Action::MError:
        return "merror";
    case Action::ErrorSegment:
        return "error";
    case Action::Scripted:
        return "reply";
    case Action::Raw:
        return "raw";
    default:
        return nullptr;
    }
}

const char* FlagItem(Action what) {
    switch (what) {
    case Action::CloseBeforeEnd:
        return "close-before-end";
    case Action::Reset:
        return "reset";
    case Action::NoReply:
        return "noreply";
    default:
        return nullptr;
    }
}

// The fault in the command-line form. The last item that chooses the action wins, so a text or
// a flood size kept beside another action is written before the item of that action.
std::string Write(const Fault& f) {
    std::vector<std::string> items;
    if (f.What != Action::Flood && f.FloodBytes != 0)
        items.push_back("flood:" + std::to_string(f.FloodBytes));
    if (TextItem(f.What) == nullptr && !f.Text.empty())
        items.push_back("raw:" + f.Text);
    if (!items.empty() && f.What == Action::Answer)
        return {}; // no item gives the plain answer back once another was chosen
    if (const char* text = TextItem(f.What))
        items.push_back(text + (":" + f.Text));
    else if (const char* flag = FlagItem(f.What))
        items.push_back(flag);
    else if (f.What == Action::Flood)
        items.push_back("flood:" + std::to_string(f.FloodBytes));
    if (f.DelayMs != 0)
        items.push_back("delay:" + std::to_string(f.DelayMs));
    if (f.PieceBytes != 0 || f.PieceGapMs != 0)
        items.push_back("pieces:" + std::to_string(f.PieceBytes) + ":" +
                        std::to_string(f.PieceGapMs));
    if (f.Times != -1)
        items.push_back("times:" + std::to_string(f.Times));
    if (f.CallbackDelayMs != 0)
        items.push_back("callback-delay:" + std::to_string(f.CallbackDelayMs));
    if (f.NoCallback)
        items.push_back("no-callback");
    if (f.IntruderFirst)
        items.push_back("intruder-first");
    if (items.empty())
        items.push_back("delay:0");
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ",") + item;
    return text;
}

bool Same(const Fault& a, const Fault& b) {
    return a.What == b.What && a.Text == b.Text && a.DelayMs == b.DelayMs &&
           a.PieceBytes == b.PieceBytes && a.PieceGapMs == b.PieceGapMs &&
           a.FloodBytes == b.FloodBytes && a.Times == b.Times &&
           a.CallbackDelayMs == b.CallbackDelayMs && a.NoCallback == b.NoCallback &&
           a.IntruderFirst == b.IntruderFirst;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Fault f;
    try {
        f = orvek::testserver::ParseFault(text);
    } catch (const std::invalid_argument& e) {
        Check(std::string(e.what()).find("fault item '") != std::string::npos,
              "refused without naming the item:", e.what());
        return 0;
    }
    Check(f.DelayMs >= 0 && f.PieceBytes >= 0 && f.PieceGapMs >= 0 && f.CallbackDelayMs >= 0,
          "a negative wait or piece size was taken from", text);
    Check(f.Times == -1 || f.Times >= 1, "a count of calls below 1 was taken from", text);
    Check(f.Text.find(',') == std::string::npos, "a text holds the item separator:", f.Text);
    const std::string written = Write(f);
    if (written.empty())
        return 0;
    Fault again;
    try {
        again = orvek::testserver::ParseFault(written);
    } catch (const std::invalid_argument& e) {
        Check(false, "the written form is refused:", written + " (" + e.what() + ")");
    }
    Check(Same(f, again), "the written form reads otherwise:", text + " -> " + written);
    return 0;
}
