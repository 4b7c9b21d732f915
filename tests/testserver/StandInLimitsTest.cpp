// The stand-in server where it meets its own limits: an output folder that already holds
// uploads, a file that cannot be written, more lines than it keeps, every session taken by
// links that sit idle, and many users uploading at once (to the store, and through the server).

#include "RawClient.h"
#include "ServerClient.h"

#include "broker/wire/BrokerError.h"
#include "tests/support/Raised.h"
#include "tests/support/SiteBuilder.h"
#include "tests/support/TempDir.h"
#include "tests/support/UploadRequests.h"

#include "tests/bench/PlainExchange.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace orvek {
namespace {

using test::CallList;
using test::CallLiteral;

bool AnyLineHas(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

class UploadLimits : public test::SiteTest {
protected:
    // Brings the link to the point where upload lines can be sent: the server runs, Ann is signed
    // on, the upload context is set and KEY has been answered with 1. The output folder is set
    // here, whatever the options passed in say.
    void Start(testserver::ServerOptions options = {}) {
        options.OutputFolder = dir.File("out/today");
        StartServer(test::SiteBuilder().Ann().Build(), options);
        ASSERT_TRUE(test::FileExists(options.OutputFolder)) << "created at the start";
        SignOn("ANN12345", "ANNVC123");
        CallLiteral(link, "HVN CREATE CONTEXT", ScrambleText("ZRM GUI UPLOAD"));
        ASSERT_EQ(CallList(link, "ZRM UPLOAD", {{"0", "KEY"}}).Data, "1");
    }
    // The row of asterisks in place of a numbered line asks the server to process the lines sent
    // so far.
    void Process() { CallList(link, "ZRM UPLOAD", {{"0", "******"}}); }
    // An empty name gives the folder itself with a slash at the end, which the failed writes below
    // use.
    std::string Out(const std::string& name) const { return dir.File("out/today/" + name); }

    test::TempDir dir;
};

TEST_F(UploadLimits, NumbersGoOnAfterTheFilesAlreadyThereAndNoneIsOverwritten) {
    Start();
    // Both files appear after the server has started, so the numbers in use have to be looked up
    // later than that. The highest is 7, taken by a log and not by an upload, so the next upload
    // is 008 and the gap from 2 to 6 is not filled.
    dir.Write("out/today/upload-001.txt", "an earlier run's upload\r\n");
    dir.Write("out/today/upload-007.log", "an earlier run's log\n");
    // The part before the caret is the number of the line and does not reach the file: 0^ISA~ is
    // stored as ISA~ with a line end.
    CallList(link, "ZRM UPLOAD", {{"0", "0^ISA~"}});
    Process();
    EXPECT_EQ(test::ReadFile(Out("upload-001.txt")), "an earlier run's upload\r\n");
    EXPECT_EQ(test::ReadFile(Out("upload-007.log")), "an earlier run's log\n");
    EXPECT_EQ(test::ReadFile(Out("upload-008.txt")), "ISA~\r\n");
    EXPECT_TRUE(server->Violations().empty()) << server->Violations().front();
}

struct WriteFailure {
    const char* name;
    // The start of the error text; the path of the file follows directly, hence the blank at its
    // end.
    std::string why;
    // Makes the next write fail; the returned call undoes it.
    std::function<std::function<void()>(const std::string& folder)> fail;
};

void PrintTo(const WriteFailure& c, std::ostream* os) {
    *os << c.name;
}

// The fixture already derives from the GoogleTest base class, so only the parameter interface is
// added. TestWithParam would bring in that base a second time.
class FailedWrite : public UploadLimits, public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(FailedWrite, IsAnErrorOfTheProcessingCallAndTheLinesAreKept) {
    Start();
    CallList(link, "ZRM UPLOAD", {{"0", "0^ISA~"}, {"1", "1^IEA~"}});
    // The lines are already with the server at this point, so only the processing call meets the
    // failure.
    const auto undo = GetParam().fail(Out(""));
    const EBrokerError e = test::Raised<EBrokerError>([&] { Process(); });
    // Undone before the first check, so that nothing below, including the second attempt to write,
    // runs with the failure still in place.
    undo();
    EXPECT_EQ(e.Code, kErrMError);
    const std::string text =
        "The upload could not be stored: " + GetParam().why + Out("upload-001.txt");
    EXPECT_NE(std::string(e.what()).find("Function was: " + text), std::string::npos) << e.what();
    EXPECT_TRUE(AnyLineHas(
        server->Log(), "upload of ANN: 2 lines, 0 missing, 0 repeated; FAILED: " + GetParam().why +
                           Out("upload-001.txt")));
    EXPECT_TRUE(server->Uploads().empty()) << "nothing was processed";
    // In the case with the size limit the file has been created before the write fails, so it has
    // to be removed again.
    EXPECT_FALSE(test::FileExists(Out("upload-001.txt"))) << "no part of a file is left";

    // Asked again once the disk takes it, the same lines are written.
    Process();
    // Fatal, because the next line takes the first element.
    ASSERT_EQ(server->Uploads().size(), 1u);
    EXPECT_EQ(test::ReadFile(server->Uploads()[0].Path), "ISA~\r\nIEA~\r\n");
    EXPECT_TRUE(server->Violations().empty()) << server->Violations().front();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedWrite,
    ::testing::Values(WriteFailure{"TheFolderIsGone", "cannot create ",
                                   [](const std::string& folder) -> std::function<void()> {
                                       ::rmdir(folder.c_str());
                                       // Removing the folder works only while it is empty, which
                                       // holds because nothing has been written yet. The folder
                                       // name is captured by value, as the undo call outlives this
                                       // function.
                                       return [folder] { ::mkdir(folder.c_str(), 0755); };
                                   }},
                      // As on a full disk: the file is created, its bytes are not all written.
                      WriteFailure{"TheFileCannotGrow", "cannot write ",
                                   [](const std::string&) -> std::function<void()> {
                                       rlimit saved{};
                                       ::getrlimit(RLIMIT_FSIZE, &saved);
                                       rlimit small = saved;
                                       // The first line alone takes 6 bytes with its line end, so
                                       // a limit of 4 stops the write part of the way through. The
                                       // limit applies to every file this process writes, not just
                                       // to the upload.
                                       small.rlim_cur = 4;
                                       // Writing past the limit raises SIGXFSZ, which by default
                                       // ends the process. Ignored, it leaves the write to fail
                                       // with an error the server can report.
                                       std::signal(SIGXFSZ, SIG_IGN);
                                       ::setrlimit(RLIMIT_FSIZE, &small);
                                       // The old limit is captured by value, because the local
                                       // variable is gone by the time the undo call is made.
                                       return [saved] {
                                           ::setrlimit(RLIMIT_FSIZE, &saved);
                                           std::signal(SIGXFSZ, SIG_DFL);
                                       };
                                   }}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(UploadLimits, MoreLinesThanTheStandInKeepsIsItsOwnLimitNotAViolation) {
    testserver::ServerOptions options;
    options.MaxUploadLines = 2;
    Start(options);
    // With room for 2 lines the third is dropped, and the error counts that one. The client is
    // told through the error, while the list of violations stays empty.
    const EBrokerError e = test::Raised<EBrokerError>([&] {
        CallList(link, "ZRM UPLOAD", {{"0", "0^A"}, {"1", "1^B"}, {"2", "2^C"}});
    });
    EXPECT_NE(std::string(e.what()).find("Function was: Stand-in server limit: an upload holds at "
                                         "most 2 lines here; 1 lines are dropped"),
              std::string::npos)
        << e.what();
    EXPECT_TRUE(server->Violations().empty()) << server->Violations().front();
}

// A link past the handshake, idle; the server then holds one session for it.
struct IdleCase {
    const char* name;
    // How long a link has to be idle before it may be ended in favour of a new one.
    int idleLimitMs;
    bool newOneServed;
};

void PrintTo(const IdleCase& c, std::ostream* os) {
    *os << c.name;
}

class IdleLinks : public ::testing::TestWithParam<IdleCase> {};

TEST_P(IdleLinks, TheLongestIdleGivesWayOnlyPastTheLimit) {
    testserver::ServerOptions options;
    options.MaxSessions = 2;
    options.IdleLimitMs = GetParam().idleLimitMs;
    testserver::TestServer server(test::SiteBuilder().Ann().Build(), options);
    server.Start();
    const int older = test::RawLink(server.Port());
    ASSERT_GE(older, 0);
    // The older link has to be registered before the newer one is opened, so that it becomes
    // session 1 and has been idle the longest.
    ASSERT_TRUE(server.WaitUntil([&] { return server.Sessions().size() == 1; }, 2000));
    const int newer = test::RawLink(server.Port());
    ASSERT_GE(newer, 0);
    ASSERT_TRUE(server.WaitUntil([&] { return server.Sessions().at(1).CalledBack; }, 2000));

    // May be negative when the server refuses the connection, so it is checked only in the branch
    // where it should be served, and the closing loop skips it.
    const int third = test::RawLink(server.Port(), true);
    ASSERT_TRUE(server.WaitUntil([&] { return server.Sessions().size() == 3; }, 2000));
    const auto sessions = server.Sessions();
    // With a limit of 0 both links may give way at once, and the choice falls on session 1. With
    // 60000 ms neither has been idle long enough, so the new connection is refused as at any full
    // server.
    if (GetParam().newOneServed) {
        ASSERT_GE(third, 0);
        EXPECT_FALSE(sessions[2].Refused);
        pollfd p{older, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 2000), 1);
        char byte = 0;
        // Either an orderly end or a reset will do; received data would not.
        EXPECT_LE(::recv(older, &byte, 1, 0), 0) << "the idlest link is ended";
        EXPECT_TRUE(server.WaitUntil([&] { return server.Sessions().at(0).Ended; }, 2000));
        EXPECT_FALSE(server.Sessions().at(1).Ended) << "the other stays";
        // The number of seconds depends on timing, so the log line is checked in two parts around
        // it.
        EXPECT_TRUE(AnyLineHas(server.Log(), "session 1: idle for "));
        EXPECT_TRUE(AnyLineHas(server.Log(), " s, gives way to session 3"));
        EXPECT_TRUE(server.Violations().empty()) << server.Violations().front();
    } else {
        EXPECT_TRUE(sessions[2].Refused);
        EXPECT_FALSE(sessions[0].Ended);
        EXPECT_EQ(server.Violations(),
                  std::vector<std::string>{
                      "session 3: refused: 2 sessions are open, the most the server serves"});
    }
    for (const int fd : {older, newer, third})
        if (fd >= 0)
            test::ResetClose(fd);
}

INSTANTIATE_TEST_SUITE_P(Cases, IdleLinks,
                         ::testing::Values(IdleCase{"PastTheLimit", 0, true},
                                           IdleCase{"WithinTheLimit", 60000, false}),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST(UploadStore, ManyUsersUploadAtOnceEachIntoAFileOfItsOwn) {
    test::TempDir dir;
    testserver::UploadStore store(dir.Path());
    constexpr int kUsers = 16;
    constexpr int kBatches = 50;
    std::vector<std::thread> users;
    // The store is captured by reference and is shared by all the threads, while the number is
    // copied, since the loop changes it before a thread may have read it.
    for (int u = 0; u < kUsers; ++u)
        users.emplace_back([&store, u] {
            const std::string user = "USER" + std::to_string(u);
            store.Begin(user);
            for (int b = 0; b < kBatches; ++b) {
                const std::string entry =
                    std::to_string(b) + "^" + user + " line " + std::to_string(b);
                store.StoreEntries(user, {entry});
            }
            store.Process(user);
        });
    // The results are read only after every thread has finished, so no upload is still under way.
    for (auto& t : users)
        t.join();
    const auto done = store.Processed();
    ASSERT_EQ(done.size(), static_cast<std::size_t>(kUsers));
    std::vector<std::string> paths;
    for (const auto& upload : done) {
        EXPECT_TRUE(upload.WriteError.empty()) << upload.WriteError;
        std::string expected;
        // Built in the order of sending, so a line that is lost, repeated, out of place or from
        // another user shows up as a difference.
        for (int b = 0; b < kBatches; ++b)
            expected += upload.User + " line " + std::to_string(b) + "\r\n";
        EXPECT_EQ(test::ReadFile(upload.Path), expected);
        paths.push_back(upload.Path);
    }
    // Sorting comes first because unique drops only equal neighbours. If it returns the end, no
    // path occurred twice.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(std::unique(paths.begin(), paths.end()), paths.end()) << "one file each";
}

// The same through the server, each user on a link of their own: every file written holds the
// lines its user sent, whole and in order. The requests go out from threads of their own, so
// they are built ahead and sent plainly (the client's transport serves one thread).
TEST(StandInServer, ManyUsersUploadAtOnceEachStoredWhole) {
    constexpr int kUsers = 8;
    constexpr int kLines = 2500;
    test::TempDir out;
    test::SiteBuilder site;
    for (int u = 0; u < kUsers; ++u)
        site.User("USER" + std::to_string(u), "USER" + std::to_string(u) + "AC;VERIFY01");
    testserver::ServerOptions options;
    options.OutputFolder = out.Path();
    testserver::TestServer server(site.Build(), options);
    server.Start();

    // What one thread needs for its user, prepared on the main thread: the link, its flags as they
    // were, the finished requests and the text the stored file should have.
    struct Uploader {
        sock::TSocket link = sock::kNoSocket;
        int flags = 0;
        std::vector<std::string> requests;
        std::string file;
    };
    // References into a map stay valid when more elements are added, so each thread can keep one
    // to its own entry. The results are later looked up by user name.
    std::map<std::string, Uploader> uploaders;
    for (int u = 0; u < kUsers; ++u) {
        const std::string user = "USER" + std::to_string(u);
        Uploader& up = uploaders[user];
        std::vector<std::string> lines;
        for (int i = 0; i < kLines; ++i)
            lines.push_back(user + " IT1*" + std::to_string(i + 1) + "*60*CS*16.8~");
        up.requests = test::UploadRequests(lines);
        up.file = test::StoredFile(lines);
        up.link = OpenLink(false, "127.0.0.1", server.Port(), 5);
        // The sign-on uses the client's transport, so it is done here, before the threads start.
        // Access and verify code go in one string with a semicolon between them, as the site was
        // given them.
        ASSERT_FALSE(
            CallLiteral(up.link, "KQN AV CODE", ScrambleText(user + "AC;VERIFY01")).Data.empty());
        // The plain exchanges run on a blocking socket. The old flags are kept and set again
        // before the client's transport closes the link.
        up.flags = ::fcntl(up.link, F_GETFL);
        ::fcntl(up.link, F_SETFL, up.flags & ~O_NONBLOCK);
    }
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (const auto& [user, up] : uploaders)
        threads.emplace_back([&failed, &up = up] {
            for (const std::string& request : up.requests)
                if (!bench::PlainExchange(up.link, request)) {
                    // The thread stops at its first failed exchange, so the total is the number of
                    // users that failed, not of requests.
                    ++failed;
                    return;
                }
        });
    for (auto& t : threads)
        t.join();
    for (auto& [user, up] : uploaders) {
        ::fcntl(up.link, F_SETFL, up.flags);
        CloseLink(up.link);
    }

    EXPECT_EQ(failed, 0);
    const auto done = server.Uploads();
    ASSERT_EQ(done.size(), static_cast<std::size_t>(kUsers));
    for (const auto& upload : done) {
        EXPECT_TRUE(upload.WriteError.empty()) << upload.WriteError;
        EXPECT_EQ(test::ReadFile(upload.Path), uploaders.at(upload.User).file) << upload.User;
    }
    // Compared with an empty list instead of asking whether it is empty, so that a failure prints
    // the violations.
    EXPECT_EQ(server.Violations(), std::vector<std::string>());
}

} // namespace
} // namespace orvek
