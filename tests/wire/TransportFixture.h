#pragma once
// What the transport tests share: a stand-in server on a free port of 127.0.0.1, a link to it,
// the process's open descriptors and a user-interface back end that records the cursor.

#include "broker/wire/BrokerError.h"
#include "broker/wire/Link.h"
#include "broker/wire/TransportState.h"
#include "platform/Sockets.h"
#include "platform/Ui.h"
#include "tests/support/Raised.h"
#include "tests/support/SiteBuilder.h"
#include "tools/testserver/TestServer.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvek::test {

// Entries of /proc/self/fd, less the one the listing itself holds open.
inline int OpenDescriptorCount() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(dir);
    return count - 1;
}

inline testserver::Site TestSite() {
    return SiteBuilder().Ann().Intro({"Welcome", "to the test site"}).Build();
}

// Records every cursor change and answers message boxes through a hook.
class RecordingUi final : public ui::Backend {
public:
    RecordingUi() { ui::InstallBackend(this); }
    ~RecordingUi() override { ui::InstallBackend(nullptr); }
    RecordingUi(const RecordingUi&) = delete;
    RecordingUi& operator=(const RecordingUi&) = delete;

    ui::Cursor GetCursor() override { return cursor; }
    void SetCursor(ui::Cursor c) override {
        cursor = c;
        changes.push_back(c);
    }
    void ProcessMessages() override {}
    ui::Answer ShowMessageBox(const ui::MessageBoxRequest& request) override {
        boxes.push_back(request.text);
        if (onBox)
            onBox();
        return ui::Answer::Ok;
    }
    void Terminate() override {}

    ui::Cursor cursor = ui::Cursor::Arrow;
    std::vector<ui::Cursor> changes;
    std::vector<std::string> boxes;
    std::function<void()> onBox;
};

// A started server and a fresh transport state; the link (if any) is closed afterwards.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Transport().Reset();
        server = std::make_unique<testserver::TestServer>(TestSite());
        server->Start();
    }
    void TearDown() override {
        CloseLink(link);
        link = sock::kNoSocket;
        server->Stop();
        EXPECT_EQ(sock::StartupCount(), 0) << "the socket layer was left started";
        EXPECT_EQ(sock::OpenSocketCount(), 0) << "a socket was left open";
        while (sock::StartupCount() > 0)
            sock::Cleanup();
    }

    sock::TSocket Open(int timeLimit = 2) {
        link = OpenLink(false, "127.0.0.1", server->Port(), timeLimit);
        return link;
    }

    std::unique_ptr<testserver::TestServer> server;
    sock::TSocket link = sock::kNoSocket;
};

} // namespace orvek::test
