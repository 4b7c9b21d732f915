// The stand-in server's reading of requests, two ways. Raw bytes (first input byte even): a
// message is read from its own bytes only, a complete message read from just those bytes reads
// the same, and no shorter piece of it counts as broken, since the server reads a stream that
// arrives in pieces. A call built by the client (first byte odd, the rest chooses the call):
// the server reads it whole, with no violation and the same procedure, version and parameters.

#include "broker/params/Params.h"
#include "broker/wire/BrokerError.h"
#include "broker/wire/Request.h"
#include "tools/testserver/WireParser.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using orvek::testserver::ParseMessage;
using orvek::testserver::ParseResult;
using orvek::testserver::WireMessage;
using Status = ParseResult::Status;

void Check(bool ok, const char* what, const std::string& detail = {}) {
    if (!ok) {
        std::fprintf(stderr, "wire parser: %s %s\n", what, detail.c_str());
        std::abort();
    }
}

bool SameMessage(const WireMessage& a, const WireMessage& b) {
    if (a.MessageKind != b.MessageKind || a.Version != b.Version || a.Procedure != b.Procedure ||
        a.ListFlag != b.ListFlag || a.Address != b.Address || a.Port != b.Port ||
        a.HostName != b.HostName || a.Violations != b.Violations ||
        a.Params.size() != b.Params.size())
        return false;
    for (std::size_t i = 0; i < a.Params.size(); ++i)
        if (a.Params[i].Code != b.Params[i].Code || a.Params[i].Value != b.Params[i].Value ||
            a.Params[i].Entries != b.Params[i].Entries)
            return false;
    return true;
}

void RawBytes(std::string_view bytes) {
    const ParseResult r = ParseMessage(bytes);
    if (r.Outcome == Status::Broken) {
        Check(!r.Error.empty(), "a broken stream without a reason");
        return;
    }
    if (r.Outcome == Status::NeedMore) {
        Check(bytes.size() <= orvek::testserver::kMaxRequestBytes, "waits past the size limit");
        return;
    }
    Check(r.Consumed > 5 && r.Consumed <= bytes.size(), "consumed", std::to_string(r.Consumed));
    const std::string_view own = bytes.substr(0, r.Consumed);
    const ParseResult alone = ParseMessage(own);
    Check(alone.Outcome == Status::Complete && alone.Consumed == r.Consumed &&
              SameMessage(alone.Message, r.Message),
          "the bytes after a message changed how it reads");
    // Pieces of the message, as they may arrive: never broken, always waiting for more. A few
    // cut points keep this linear in the input.
    for (const std::size_t cut : {std::size_t{0}, std::size_t{4}, std::size_t{5}, r.Consumed / 3,
                                  r.Consumed / 2, r.Consumed - 2, r.Consumed - 1}) {
        if (cut >= r.Consumed)
            continue;
        const ParseResult piece = ParseMessage(own.substr(0, cut));
        Check(piece.Outcome == Status::NeedMore,
              "a piece of a complete message is not 'need more', at", std::to_string(cut));
    }
}

// A text for the wire: no byte 0 (the encoder refuses it) and short enough to be quick.
std::string Text(FuzzedDataProvider& in, std::size_t maxLength) {
    std::string text = in.ConsumeRandomLengthString(maxLength);
    for (char& c : text)
        if (c == '\0')
            c = ' ';
    return text;
}

void ClientCall(FuzzedDataProvider& in) {
    // A procedure has a name (the server counts an empty one as a violation), and the call text
    // ends the name at its first '^', so a name never holds one.
    std::string procedure = Text(in, 40);
    for (char& c : procedure)
        if (c == '^')
            c = '_';
    if (procedure.empty())
        procedure = "P";
    const std::string version = Text(in, 8);
    orvek::TParams params;
    const int count = in.ConsumeIntegralInRange<int>(0, 6);
    for (int i = 0; i < count; ++i) {
        orvek::TParamRecord& p = params[i];
        p.Kind = static_cast<orvek::TParamKind>(in.ConsumeIntegralInRange<int>(0, 3));
        if (p.Kind == orvek::pkList) {
            const int entries = in.ConsumeIntegralInRange<int>(0, 8);
            for (int e = 0; e < entries; ++e) {
                std::string subscript = Text(in, 12);
                if (subscript.empty())
                    subscript = std::to_string(e);
                p.Mult[subscript] = Text(in, 40);
            }
        } else {
            p.Value = Text(in, 60);
        }
    }
    std::string request;
    try {
        request = "{HVN}" + orvek::BuildRequest(procedure, version, &params);
    } catch (const orvek::EBrokerError&) {
        return; // a call the format cannot carry is refused before anything is sent
    }
    const ParseResult r = ParseMessage(request);
    Check(r.Outcome == Status::Complete && r.Consumed == request.size(),
          "the server does not read the client's call whole:", r.Error);
    const WireMessage& m = r.Message;
    Check(m.Violations.empty(),
          "the client's call breaks a rule:", m.Violations.empty() ? "" : m.Violations.front());
    Check(m.MessageKind == WireMessage::Kind::Call && m.Procedure == procedure, "procedure read as",
          m.Procedure);
    Check(m.Version == (version.empty() ? "0" : version), "version read as", m.Version);
    std::size_t next = 0;
    for (std::size_t i = 0; i < params.Size(); ++i) {
        const orvek::TParamRecord* p = params.Peek(i);
        if (p == nullptr || p->Kind == orvek::pkUndefined)
            continue; // not sent
        Check(next < m.Params.size(), "a parameter went missing");
        const auto& read = m.Params[next++];
        Check(read.Code == static_cast<char>('0' + p->Kind), "kind read as", {read.Code});
        if (p->Kind != orvek::pkList) {
            Check(read.Value == p->Value, "value read as", read.Value);
            continue;
        }
        const auto& sent = p->Mult.Entries();
        Check(read.Entries.size() == sent.size(), "list entries went missing");
        for (std::size_t e = 0; e < sent.size(); ++e)
            Check(read.Entries[e].first == sent[e].Subscript &&
                      orvek::testserver::EntryValue(read.Entries[e].second) ==
                          orvek::testserver::EntryValue(sent[e].Value),
                  "list entry read as", read.Entries[e].first + "=" + read.Entries[e].second);
    }
    Check(next == m.Params.size(), "the server read parameters that were not sent");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0)
        return 0;
    if (bytes[0] % 2 == 0) {
        RawBytes(std::string_view(reinterpret_cast<const char*>(bytes) + 1, size - 1));
    } else {
        FuzzedDataProvider in(bytes + 1, size - 1);
        ClientCall(in);
    }
    return 0;
}
