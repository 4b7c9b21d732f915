#include "broker/wire/Request.h"

#include "broker/params/Params.h"
#include "broker/wire/BrokerError.h"
#include "platform/SecretText.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace orvek {

namespace {

constexpr std::size_t kMaxWidth3 = 999;
constexpr std::size_t kMaxWidth5 = 99999;
constexpr std::size_t kMaxVersion = 255;
constexpr std::size_t kHeaderBlockSize = 10; // '007HVN;;;;'
constexpr std::string_view kListDescriptor = "0032.x";
constexpr std::string_view kListEnd = "000";
constexpr char kEmptyValue = '\x01';

constexpr int kMaxDigits = 20; // any std::size_t

void AppendDigits(std::string& out, std::size_t value, int width) {
    width = std::clamp(width, 0, kMaxDigits);
    char digits[kMaxDigits];
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(digits, static_cast<std::size_t>(width));
}

bool HoldsNul(std::string_view text) {
    return !text.empty() && std::memchr(text.data(), '\0', text.size()) != nullptr;
}

// The sender stops at the first byte 0, and a length past its prefix would wrap the count and
// make the server misread every byte after it: such a call is refused before anything is built.
[[noreturn]] void DoesNotFit(const std::string& what) {
    RaiseBrokerError(what, kErrMessageFormat);
}

std::string EntryName(const char* part, std::size_t entry, int param) {
    return std::string(part) + "list entry " + std::to_string(entry) + " of parameter " +
           std::to_string(param);
}

} // namespace

std::string LengthPrefixed(std::string_view text, int width) {
    std::string out;
    out.reserve(static_cast<std::size_t>(std::clamp(width, 0, kMaxDigits)) + text.size());
    AppendDigits(out, text.size(), width);
    out += text;
    return out;
}

std::string BytePrefixed(std::string_view text) {
    if (text.empty())
        text = "0";
    std::string out;
    out.reserve(2 + text.size());
    out += '|';
    out += static_cast<char>(static_cast<unsigned char>(text.size() % 256));
    out += text;
    return out;
}

std::string BuildHeaderBlock() {
    // "HVN" and three empty fields, each closed by ";".
    return LengthPrefixed("HVN;;;;", 3);
}

namespace {

char* PutDigits(char* at, std::size_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return at + width;
}

// "000" to "999", for the three-digit counts of list lines (about two thousand per batch).
constexpr std::array<std::array<char, 3>, 1000> kThreeDigits = [] {
    std::array<std::array<char, 3>, 1000> table{};
    for (std::size_t n = 0; n < table.size(); ++n)
        table[n] = {static_cast<char>('0' + n / 100), static_cast<char>('0' + n / 10 % 10),
                    static_cast<char>('0' + n % 10)};
    return table;
}();

// A count already checked to be at most 999.
char* PutThreeDigits(char* at, std::size_t value) {
    std::memcpy(at, kThreeDigits[value].data(), 3);
    return at + 3;
}

char* PutText(char* at, std::string_view text) {
    if (!text.empty())
        std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

// Subscripts are mostly short line counters; a call of memcpy costs more than the bytes.
char* PutShortText(char* at, std::string_view text) {
    if (text.size() > 8)
        return PutText(at, text);
    for (const char c : text)
        *at++ = c;
    return at;
}

// The size of the descriptor block of the parameters as they stand.
std::size_t DescriptorBytes(const TParams& params) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < params.Size(); ++i) {
        const TParamRecord* param = params.Peek(i);
        if (param == nullptr)
            continue;
        if (param->Kind == pkLiteral || param->Kind == pkReference)
            bytes += 4 + param->Value.size();
        else if (param->Kind == pkList)
            bytes += kListDescriptor.size();
    }
    return bytes;
}

// Names the first text of the call that holds the byte 0 and refuses the call.
[[noreturn]] void RefuseNul(std::string_view remoteProcedure, std::string_view version,
                            const TParams* params) {
    if (HoldsNul(remoteProcedure))
        DoesNotFit("remote procedure name");
    if (HoldsNul(version))
        DoesNotFit("version");
    const int count = params != nullptr ? params->Count() : 0;
    for (int i = 0; i < count; ++i) {
        const TParamRecord* record = params->Peek(static_cast<std::size_t>(i));
        if (record == nullptr)
            continue;
        const TParamRecord& param = *record;
        if ((param.Kind == pkLiteral || param.Kind == pkReference) && HoldsNul(param.Value))
            DoesNotFit("parameter " + std::to_string(i));
        if (param.Kind != pkList)
            continue;
        const auto& entries = param.Mult.Entries();
        for (std::size_t j = 0; j < entries.size(); ++j) {
            if (HoldsNul(entries[j].Subscript))
                DoesNotFit(EntryName("subscript of ", j, i));
            if (HoldsNul(entries[j].Value))
                DoesNotFit(EntryName("value of ", j, i));
        }
    }
    DoesNotFit("message");
}

} // namespace

std::size_t BuildRequestInto(std::string& buffer, std::string_view remoteProcedure,
                             std::string_view version, const TParams* params) {
    // The server reads the name up to the first "^".
    if (remoteProcedure.find('^') != std::string_view::npos)
        DoesNotFit("remote procedure name");
    if (version.size() > kMaxVersion)
        DoesNotFit("version");

    // First pass: the descriptors, the size of the list lines and every length check, so that a
    // call that cannot be sent is refused before any byte is written.
    // A call that carries a secret leaves no copy of it behind: the descriptors are built in
    // one buffer that is wiped, and so is the message when the call is refused.
    const bool secret = params != nullptr && params->HoldsSecret();
    std::string descriptors;
    if (secret)
        descriptors.reserve(DescriptorBytes(*params));
    WipeOnExit wipeDescriptors(descriptors, secret);
    bool hasList = false;
    bool hasWriter = false; // entries whose size is known once they are written
    std::size_t listBytes = 0;
    const int count = params != nullptr ? params->Count() : 0;
    for (int i = 0; i < count; ++i) {
        const TParamRecord* record = params->Peek(static_cast<std::size_t>(i));
        if (record == nullptr)
            continue; // never read: undefined, left out
        const TParamRecord& param = *record;
        switch (param.Kind) {
        case pkLiteral:
        case pkReference:
            if (param.Value.size() > kMaxWidth3 - 1) // the wire code takes one byte
                DoesNotFit("parameter " + std::to_string(i));
            AppendDigits(descriptors, 1 + param.Value.size(), 3);
            descriptors += param.Kind == pkLiteral ? '0' : '1';
            descriptors += param.Value;
            break;
        case pkList: {
            descriptors += kListDescriptor;
            hasList = true;
            hasWriter = hasWriter || param.ListWriter != nullptr;
            const auto& entries = param.Mult.Entries();
            for (std::size_t j = 0; j < entries.size(); ++j) {
                const TMultEntry& entry = entries[j];
                // An empty subscript would read as the end mark "000".
                if (entry.Subscript.empty() || entry.Subscript.size() > kMaxWidth3)
                    DoesNotFit(EntryName("subscript of ", j, i));
                if (entry.Value.size() > kMaxWidth3)
                    DoesNotFit(EntryName("value of ", j, i));
                listBytes +=
                    6 + entry.Subscript.size() + std::max<std::size_t>(1, entry.Value.size());
            }
            listBytes += kListEnd.size();
            break;
        }
        default: // pkUndefined: left out, later parameters move up
            break;
        }
    }
    if (descriptors.size() > kMaxWidth5)
        DoesNotFit("parameter descriptors");
    const std::size_t callSize = 1 + remoteProcedure.size() + 1 + 5 + descriptors.size();
    if (callSize > kMaxWidth5)
        DoesNotFit("call text");
    const std::size_t bodySize = kHeaderBlockSize + 5 + callSize;
    if (bodySize > kMaxWidth5)
        DoesNotFit("request body");
    const std::string versionBlock = BytePrefixed(version);
    const std::size_t messageCount = versionBlock.size() + 5 + bodySize + listBytes;
    if (messageCount > kMaxWidth5)
        DoesNotFit("message");

    // Second pass: the message in one piece, list lines in parameter order, each run closed by
    // the end mark. Entries that a writer adds may take the rest up to the largest message; the
    // message count is written again once they are in.
    std::size_t size = 5 + messageCount;
    const std::size_t room = hasWriter ? kMaxWidth5 + 5 : size;
    if (buffer.size() < room)
        buffer.resize(room);
    WipeOnExit wipeRefused(buffer, secret);
    char* const begin = buffer.data();
    char* at = begin;
    const char* scanned = begin; // the bytes before it have been looked at for a byte 0
    at = PutDigits(at, messageCount, 5);
    at = PutText(at, versionBlock);
    at = PutDigits(at, bodySize, 5);
    at = PutText(at, BuildHeaderBlock());
    at = PutDigits(at, callSize, 5);
    *at++ = hasList ? '1' : '0';
    at = PutText(at, remoteProcedure);
    *at++ = '^';
    at = PutDigits(at, descriptors.size(), 5);
    at = PutText(at, descriptors);
    for (int i = 0; hasList && i < count; ++i) {
        const TParamRecord* param = params->Peek(static_cast<std::size_t>(i));
        if (param == nullptr || param->Kind != pkList)
            continue;
        for (const TMultEntry& entry : param->Mult.Entries()) {
            at = PutThreeDigits(at, entry.Subscript.size());
            at = PutShortText(at, entry.Subscript);
            if (entry.Value.empty()) {
                at = PutText(at, "001");
                *at++ = kEmptyValue;
            } else {
                at = PutThreeDigits(at, entry.Value.size());
                at = PutText(at, entry.Value);
            }
        }
        if (param->ListWriter != nullptr) {
            if (std::memchr(scanned, '\0', static_cast<std::size_t>(at - scanned)) != nullptr)
                RefuseNul(remoteProcedure, version, params);
            char* const end = at + (room - size);
            char* const written = param->ListWriter->WriteEntries(at, end);
            if (written == nullptr || written < at || written > end)
                DoesNotFit("list entries of parameter " + std::to_string(i));
            size += static_cast<std::size_t>(written - at);
            at = written;
            scanned = written;
        }
        at = PutText(at, kListEnd);
    }
    if (hasWriter)
        PutDigits(begin, size - 5, 5);

    // The framing never holds the byte 0 (the version's length byte is 1 to 255), so one scan
    // of the message finds a byte 0 in any text; the sender would cut the message there. What a
    // writer wrote it has checked itself.
    if (std::memchr(scanned, '\0', static_cast<std::size_t>(begin + size - scanned)) != nullptr)
        RefuseNul(remoteProcedure, version, params);

    wipeRefused.Dismiss(); // the sender wipes the message after the exchange
    return size;
}

std::string BuildRequest(std::string_view remoteProcedure, std::string_view version,
                         const TParams* params) {
    std::string out;
    out.resize(BuildRequestInto(out, remoteProcedure, version, params));
    return out;
}

void MarkSent(TParams& params) {
    for (std::size_t i = 0; i < params.Size(); ++i) {
        const TParamRecord* record = params.Peek(i);
        if (record == nullptr || record->Kind != pkList)
            continue;
        TParamRecord& param = params[static_cast<int>(i)];
        param.Value = ".x";
        const auto entries = param.Mult.Entries();
        for (std::size_t j = 0; j < entries.size(); ++j) {
            if (entries[j].Value.empty())
                param.Mult.SetValueAt(j, std::string(1, kEmptyValue));
        }
    }
}

} // namespace orvek
