#pragma once
// The windowed upload benchmark's stand-in server, in a child process (the benchmark started
// again with --stand-in), so that its threads' CPU time is not the client's. It runs two
// servers: the one the runs go to, which keeps no exchange and writes no file, and one that
// keeps every exchange, for the capture of the program's link bytes.

#include "tests/support/Programs.h"
#include "tests/support/TempDir.h"
#include "tools/testserver/TestServer.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace orvek::bench {

inline constexpr int kWindowedLines = 100000;
inline constexpr char kBenchUser[] = "BENCH";
inline constexpr char kBenchAccess[] = "BENCH001";
inline constexpr char kBenchVerify[] = "BENCH002";

// The stand-in's side: serves until its standard input ends. `cpu` >= 0 pins it to that CPU.
int ServeStandIn(int cpu);

// One request the capturing server kept: its procedure and its bytes.
struct KeptFrame {
    std::string procedure;
    std::string bytes;
};

// The benchmark's side: the child process and its commands.
class StandIn {
public:
    // `cpu` >= 0: the child runs on that CPU alone.
    StandIn(const std::string& self, int cpu);
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    int Port() const { return port_; }
    int CapturePort() const { return capturePort_; }

    // A command's one-line answer: "mark" (the count of kept exchanges), "check main|capture F"
    // ("ok", or what is wrong with the last upload to that server against file F).
    std::string Ask(const std::string& command);

    // The kept requests from exchange `from` on, and those before it; the handshake and the
    // goodbye left out.
    void Frames(std::size_t from, std::vector<KeptFrame>& before, std::vector<KeptFrame>& after);

private:
    test::TempDir folder_;
    std::unique_ptr<test::Program> program_;
    std::FILE* to_ = nullptr;
    std::FILE* from_ = nullptr;
    int port_ = 0;
    int capturePort_ = 0;
};

} // namespace orvek::bench
