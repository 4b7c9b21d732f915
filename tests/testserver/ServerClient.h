#pragma once
// Calls to the stand-in server through the real client transport, for the server's own tests.

#include "broker/params/Params.h"
#include "broker/wire/Exchange.h"
#include "broker/wire/Link.h"
#include "broker/wire/Scramble.h"
#include "broker/wire/TransportState.h"
#include "platform/TextList.h"
#include "tools/testserver/TestServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace orvek::test {

// The keep-alive has a version of its own.
inline TServerReply CallNone(sock::TSocket link, const std::string& procedure) {
    return CallServer(link, procedure, procedure == "HVN IM HERE" ? "1.106" : "0", nullptr, 5);
}

inline TServerReply CallLiteral(sock::TSocket link, const std::string& procedure,
                                const std::string& value) {
    TParams params;
    params[0].Kind = pkLiteral;
    params[0].Value = value;
    return CallServer(link, procedure, "0", &params, 5);
}

inline TServerReply CallList(sock::TSocket link, const std::string& procedure,
                             const std::vector<std::pair<std::string, std::string>>& entries) {
    TParams params;
    params[0].Kind = pkList;
    for (const auto& [subscript, value] : entries)
        params[0].Mult[subscript] = value;
    return CallServer(link, procedure, "0", &params, 5);
}

// The reply cut into lines as the broker cuts it.
inline std::vector<std::string> Lines(const TServerReply& reply) {
    TextList list;
    list.SetText(reply.Data);
    return list.Lines();
}

// A link to a server playing the given site.
class SiteTest : public ::testing::Test {
protected:
    void StartServer(testserver::Site site, testserver::ServerOptions options = {}) {
        Transport().Reset();
        server = std::make_unique<testserver::TestServer>(std::move(site), std::move(options));
        server->Start();
        link = OpenLink(false, "127.0.0.1", server->Port(), 5);
        ASSERT_TRUE(Transport().LinkOpen());
    }
    void TearDown() override {
        CloseLink(link);
        if (server)
            server->Stop();
    }
    std::vector<std::string> SignOn(const std::string& access, const std::string& verify) {
        return Lines(CallLiteral(link, "KQN AV CODE", ScrambleText(access + ";" + verify)));
    }

    std::unique_ptr<testserver::TestServer> server;
    sock::TSocket link = sock::kNoSocket;
};

} // namespace orvek::test
