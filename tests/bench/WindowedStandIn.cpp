#include "tests/bench/WindowedStandIn.h"

#include "tests/bench/Pinning.h"
#include "tests/support/SiteBuilder.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace orvek::bench {

namespace {

testserver::Site Site() {
    return test::SiteBuilder()
        .User(kBenchUser, std::string(kBenchAccess) + ";" + kBenchVerify)
        .Build();
}

std::string TrimmedLine(std::FILE* in) {
    char line[4096];
    if (!std::fgets(line, sizeof line, in))
        return {};
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Whether the server processed one upload since the last look, of every line once, and recorded no
// violation; "ok" or what is wrong (never a request's bytes: one carries the codes). A server
// that keeps the lines is also asked for the text: the reference file's bytes. Then the records
// are forgotten, unless they are still wanted.
std::string Judge(testserver::TestServer& server, const std::string& reference, bool forget) {
    server.WaitForSessionsEnded(5000);
    if (const auto violations = server.Violations(); !violations.empty()) {
        const std::string& first = violations.front();
        return std::to_string(violations.size()) + " violations, the first by " +
               first.substr(0, first.find(':'));
    }
    const auto log = server.Log();
    const auto processed = std::count_if(log.begin(), log.end(), [](const std::string& line) {
        return line.find(": upload of ") != std::string::npos;
    });
    const auto uploads = server.Uploads();
    if (processed != 1 || uploads.empty())
        return std::to_string(processed) + " uploads were processed";
    const testserver::StoredUpload& u = uploads.back();
    if (u.LineCount != static_cast<std::size_t>(kWindowedLines) || u.MissingCount != 0 ||
        u.RepeatedCount != 0 || !u.Problems.empty())
        return "the upload holds " + std::to_string(u.LineCount) + " lines, " +
               std::to_string(u.MissingCount) + " missing, " + std::to_string(u.RepeatedCount) +
               " repeated, " + std::to_string(u.Problems.size()) + " problems";
    if (!u.Lines.empty()) {
        std::string stored;
        for (const std::string& line : u.Lines)
            stored += line + "\r\n";
        if (stored != test::ReadFile(reference))
            return "the stored lines are not the invoice's";
    }
    if (forget)
        server.ClearRecords();
    return "ok";
}

} // namespace

// Commands on standard input, one a line, answered on standard output:
//   mark                  the number of exchanges the capturing server has kept
//   frames                its kept requests on the link, each "index size procedure" and the bytes
//   check main|capture F  Judge() of that server against file F
//
// The server the runs go to keeps no exchange and writes no file (its store's writing would lie
// in the wall time of the case and of the floor alike); it is judged by its counts. The capturing
// server keeps everything, the lines too.
int ServeStandIn(int cpu) {
    if (cpu >= 0)
        PinToCpu(cpu);
    testserver::ServerOptions kept;
    kept.MaxUploadLines = kWindowedLines;
    testserver::ServerOptions lean = kept;
    lean.KeepExchanges = false;
    testserver::TestServer capture(Site(), kept);
    testserver::TestServer server(Site(), lean);
    capture.Start();
    server.Start();
    std::printf("%d %d\n", server.Port(), capture.Port());
    std::fflush(stdout);
    for (std::string command; !(command = TrimmedLine(stdin)).empty();) {
        if (command == "mark") {
            std::printf("%zu\n", capture.Exchanges().size());
        } else if (command == "frames") {
            const auto exchanges = capture.Exchanges();
            for (std::size_t i = 0; i < exchanges.size(); ++i) {
                const auto& e = exchanges[i];
                if (e.Procedure == testserver::kHandshake || e.Procedure == testserver::kGoodbye)
                    continue;
                std::printf("%zu %zu %s\n", i, e.Request.size(), e.Procedure.c_str());
                std::fwrite(e.Request.data(), 1, e.Request.size(), stdout);
            }
            std::printf("end\n");
        } else if (command.rfind("check main ", 0) == 0) {
            std::printf("%s\n", Judge(server, command.substr(11), true).c_str());
        } else if (command.rfind("check capture ", 0) == 0) {
            std::printf("%s\n", Judge(capture, command.substr(14), false).c_str());
        } else {
            std::printf("unknown command\n");
        }
        std::fflush(stdout);
    }
    server.Stop();
    capture.Stop();
    return 0;
}

StandIn::StandIn(const std::string& self, int cpu) {
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe");
    test::ProgramIo io;
    io.input = toChild[0];
    io.output = fromChild[1];
    io.errorFile = folder_.File("stand-in.err");
    program_ = std::make_unique<test::Program>(
        std::vector<std::string>{self, "--stand-in", std::to_string(cpu)}, io);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    to_ = ::fdopen(toChild[1], "w");
    from_ = ::fdopen(fromChild[0], "r");
    if (std::sscanf(TrimmedLine(from_).c_str(), "%d %d", &port_, &capturePort_) != 2)
        throw std::runtime_error("the stand-in server did not start");
}

StandIn::~StandIn() {
    std::fclose(to_);
    program_->Stop(5000);
    std::fclose(from_);
}

std::string StandIn::Ask(const std::string& command) {
    std::fprintf(to_, "%s\n", command.c_str());
    std::fflush(to_);
    return TrimmedLine(from_);
}

void StandIn::Frames(std::size_t from, std::vector<KeptFrame>& before,
                     std::vector<KeptFrame>& after) {
    std::fprintf(to_, "frames\n");
    std::fflush(to_);
    for (;;) {
        const std::string head = TrimmedLine(from_);
        if (head == "end" || head.empty())
            return;
        std::size_t index = 0, size = 0;
        int named = 0;
        if (std::sscanf(head.c_str(), "%zu %zu %n", &index, &size, &named) != 2 || named == 0)
            throw std::runtime_error("the frames were not read");
        KeptFrame frame{head.substr(static_cast<std::size_t>(named)), std::string(size, '\0')};
        if (std::fread(frame.bytes.data(), 1, size, from_) != size)
            throw std::runtime_error("the frames were not read");
        (index < from ? before : after).push_back(std::move(frame));
    }
}

} // namespace orvek::bench
