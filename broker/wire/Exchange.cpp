#include "broker/wire/Exchange.h"

#include "broker/params/Params.h"
#include "broker/wire/BrokerError.h"
#include "broker/wire/ReplyReader.h"
#include "broker/wire/Request.h"
#include "broker/wire/TransportState.h"
#include "platform/SecretText.h"
#include "platform/Ui.h"

#include <array>
#include <utility>

namespace orvek {

namespace {

enum class Reading { Reply, LateReply };

// Receives chunks into the reader until its end mark.
void ReceiveReply(sock::TSocket socket, ReplyReader& reader, Reading reading) {
    std::array<char, kReceiveChunk> buffer;
    // A reply is not there the moment its request has gone: the first read waits before it
    // tries. Later pieces may be there already.
    bool first = reading == Reading::Reply;
    while (!reader.Done()) {
        const long n = first ? sock::RecvAfterWait(socket, buffer.data(), buffer.size())
                             : sock::Recv(socket, buffer.data(), buffer.size());
        first = false;
        if (n < 0) {
            // A late reply that does not end within the limit leaves the link in an unknown
            // state: it is given up as lost, so the broker opens a new one.
            if (reading == Reading::LateReply && sock::LastError() == sock::kWsaEINTR) {
                sock::SetLastError(sock::kWsaETIMEDOUT);
                RaiseBrokerError("connection lost", 0);
            }
            // Cut off in the middle of the reply: the drain before the next call goes on from
            // where this reading stopped.
            if (reading == Reading::Reply && sock::LastError() == sock::kWsaEINTR &&
                reader.BytesTaken() > 0)
                Transport().InterruptedReply() = std::move(reader);
            RaiseBrokerError("recv", 0);
        }
        if (n == 0)
            RaiseBrokerError("connection lost", 0);
        reader.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        if (reader.TooLarge()) {
            // The rest of the reply is still on its way and no end mark can be trusted any
            // more: the link is shut, so the next call fails with a link-loss code and the
            // broker opens a new link instead of reading the rest as its reply.
            sock::Shutdown(socket);
            sock::SetLastError(sock::kWsaEMSGSIZE);
            RaiseBrokerError("recv", 0);
        }
    }
}

// The reply of the call that the time limit cut off is still on its way; it is read by its
// structure, from where the cut-off call stopped, and dropped, so that it cannot be taken for
// the reply of the next call. One limit bounds the drain.
void DrainLateReply(sock::TSocket socket) {
    TransportState& state = Transport();
    std::optional<ReplyReader>& late = state.InterruptedReply();
    if (!late)
        late.emplace(kMaxReplyBytes);
    ReceiveReply(socket, *late, Reading::LateReply);
    state.ForgetInterruptedCall();
}

} // namespace

TServerReply CallServer(sock::TSocket socket, std::string_view remoteProcedure,
                        std::string_view rpcVersion, TParams* params, int timeLimit) {
    Transport().SetCallTimeLimit(timeLimit);
    ui::BusyCursor busy(remoteProcedure != kKeepAliveProcedure);
    // One buffer for every request: an upload sends a hundred batches of about 60 KB. It is
    // free again once the request is sent, before anything can call again. The request of a
    // call with a secret parameter is wiped once it has gone, also when the exchange fails.
    thread_local std::string buffer;
    const std::size_t size = BuildRequestInto(buffer, remoteProcedure, rpcVersion, params);
    const WipeOnExit wipeRequest(buffer, params != nullptr && params->HoldsSecret());
    if (params != nullptr)
        MarkSent(*params);
    return SendAndReceive(socket, std::string_view(buffer.data(), size));
}

TServerReply SendAndReceive(sock::TSocket socket, std::string_view message) {
    TransportState& state = Transport();
    const ExchangeInProgress exchange;
    if (state.CallInterrupted()) {
        DrainLateReply(socket);
        // The call itself gets its full limit, counted from the end of the drain.
        state.RestartCallClock();
    } else {
        state.InterruptedReply().reset();
    }

    const std::string_view frame[] = {kFrameMark, message};
    if (sock::SendParts(socket, frame) < 0)
        RaiseBrokerError("send", 0);

    ReplyReader reader(kMaxReplyBytes);
    ReceiveReply(socket, reader, Reading::Reply);
    TServerReply reply{reader.TakeData(), reader.TakeFirstSegment(), reader.TakeSecondSegment()};
    if (!reply.Data.empty() && reply.Data.front() == kMErrorMark)
        RaiseBrokerError(reply.Data.substr(1), kErrMError);
    return reply;
}

std::string ReadCountedText(sock::TSocket socket) {
    unsigned char count = 0;
    const long got = sock::Recv(socket, reinterpret_cast<char*>(&count), 1);
    if (got < 0)
        RaiseBrokerError("recv", 0);
    if (got == 0)
        RaiseBrokerError("connection lost", 0);
    std::string text(count, '\0');
    std::size_t have = 0;
    // A segment may arrive in several pieces; it is read until all of it is in.
    while (have < text.size()) {
        const long n = sock::Recv(socket, text.data() + have, text.size() - have);
        if (n < 0)
            RaiseBrokerError("recv", 0);
        if (n == 0)
            RaiseBrokerError("connection lost", 0);
        have += static_cast<std::size_t>(n);
    }
    return text;
}

} // namespace orvek
