// The reply reader fed the same bytes whole and in random chunks: the pieces must never change
// what is read. The last bytes of the input choose the cap and the chunk sizes (the way the
// data provider takes numbers); the rest, from the front, is the stream.

#include "broker/wire/ReplyReader.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using orvek::ReplyReader;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "reply reader: %s\n", what);
        std::abort();
    }
}

struct Outcome {
    ReplyReader::State state;
    std::size_t taken;
    std::string first, second, data;
};

Outcome Of(const ReplyReader& r) {
    return {r.GetState(), r.BytesTaken(), r.FirstSegment(), r.SecondSegment(), r.Data()};
}

// Feeds the chunks until the reader is done with the reply; checks what every Feed returns.
Outcome Read(ReplyReader& reader, const std::string& stream, const std::vector<std::size_t>& cuts) {
    std::size_t pos = 0;
    for (std::size_t i = 0; pos < stream.size(); ++i) {
        const std::size_t n =
            i < cuts.size() ? std::min(cuts[i], stream.size() - pos) : stream.size() - pos;
        const std::size_t before = reader.BytesTaken();
        const std::size_t used = reader.Feed(std::string_view(stream).substr(pos, n));
        Check(used <= n, "took more bytes than it was given");
        Check(reader.BytesTaken() == before + used, "BytesTaken is not the sum of what it took");
        pos += used;
        if (reader.Done() || reader.TooLarge())
            break;
        Check(used == n, "an unfinished reply left bytes behind");
    }
    return Of(reader);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider in(bytes, size);
    const std::size_t maxBytes = in.ConsumeIntegralInRange<std::size_t>(1, 2048);
    std::vector<std::size_t> cuts(in.ConsumeIntegralInRange<std::size_t>(0, 32));
    for (auto& cut : cuts)
        cut = in.ConsumeIntegralInRange<std::size_t>(0, 300);
    const std::string stream = in.ConsumeRemainingBytesAsString();

    ReplyReader whole(maxBytes);
    const Outcome a = Read(whole, stream, {});
    ReplyReader pieces(maxBytes);
    const Outcome b = Read(pieces, stream, cuts);

    Check(a.state == b.state, "the pieces changed the state the reply ends in");
    if (a.state == ReplyReader::State::TooLarge) {
        Check(a.data.empty() && b.data.empty(), "a reply past the cap kept its data");
        Check(b.taken > maxBytes, "too large below the cap");
        return 0;
    }
    Check(a.taken == b.taken, "the pieces changed how many bytes the reply took");
    Check(a.first == b.first && a.second == b.second && a.data == b.data,
          "the pieces changed the segments or the data");
    Check(a.taken <= maxBytes, "a reply past the cap was accepted");
    if (a.state == ReplyReader::State::Done) {
        Check(a.data.find(orvek::kReplyEndMark) == std::string::npos,
              "the data holds the end mark");
        // The data is what lies between the segments and the end mark, up to its first byte 0
        // (a zero-terminated text: the rest is read but not kept).
        const std::size_t start = 2 + a.first.size() + a.second.size();
        Check(start < a.taken, "the segments take more bytes than the reply");
        const std::string region = stream.substr(start, a.taken - 1 - start);
        Check(a.data == region.substr(0, region.find('\0')), "the data is not the reply's own");
        Check(stream[a.taken - 1] == orvek::kReplyEndMark, "the reply did not end at the mark");
        // A reset reader reads the same reply again.
        whole.Reset();
        const Outcome again = Read(whole, stream, cuts);
        Check(again.state == a.state && again.data == a.data && again.taken == a.taken,
              "a reset reader read the reply differently");
    } else {
        Check(a.taken == stream.size(), "an unfinished reply did not take every byte");
    }
    return 0;
}
