#pragma once
// The programs under test as child processes: started with their arguments and their standard
// streams where the test wants them, waited for on their exit (not by polling), and stopped with
// SIGTERM. A started program ends with the test, also when the test dies.

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvek::test {

// Where a started program's standard streams go: a descriptor of the test's (dup'ed), a file
// (created afresh), or /dev/null.
struct ProgramIo {
    int input = -1;  // -1: /dev/null
    int output = -1; // -1: outputFile, or /dev/null when that is empty
    int error = -1;  // -1: errorFile, or /dev/null when that is empty
    std::string outputFile;
    std::string errorFile;
};

// Starts the program (args[0] is its path); its pid, or -1 when it could not be started.
pid_t StartProgram(const std::vector<std::string>& args, const ProgramIo& io = {});

// Waits for the process to end: its exit status, or -1 when a signal ended it or it did not end
// within ms (it is then killed and reaped). ms < 0 waits for as long as it takes.
int WaitExit(pid_t pid, int ms = -1);

// What a program that ran to its end left: its exit status (as WaitExit) and what it wrote.
struct ProgramRun {
    int Status = -1;
    std::string Out;
    std::string Err;
};

// Runs the program to its end (at most ms): standard input holds `input` (nullopt: /dev/null).
ProgramRun RunProgram(const std::vector<std::string>& args, const std::optional<std::string>& input,
                      int ms = 10000);

// Checks the condition until it holds or ms have passed; whether it held. For what a test can
// only look at, such as a file that a program writes.
bool WaitUntil(const std::function<bool()>& condition, int ms);

// A started program that is stopped with SIGTERM when the object goes.
class Program {
public:
    Program(const std::vector<std::string>& args, const ProgramIo& io = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // SIGTERM, then the exit status as WaitExit gives it.
    int Stop(int ms);

private:
    pid_t pid_ = -1;
};

// The stand-in server program (its path given) on a port it picks, writing the port to a file in
// the folder; more options follow. Port() is 0 when it did not say where it listens in time.
class ServerProgram {
public:
    ServerProgram(const std::string& path, const std::string& folder,
                  const std::vector<std::string>& more, const ProgramIo& io = {});

    int Port() const { return port_; }
    int Stop(int ms) { return program_.Stop(ms); }

private:
    Program program_;
    int port_ = 0;
};

} // namespace orvek::test
