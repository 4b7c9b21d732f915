#pragma once
// One of the built programs run as a child of a test: started with its arguments, standard
// input from a descriptor or a text, standard output and error in files, and waited for.

#include "tests/support/TempDir.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orvek::test {

// Exit status, or -1 when the program did not end within the time (it is then killed) or ended
// by a signal.
inline int WaitExit(pid_t pid, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// A program with its standard input from `input` and its standard error in a file.
inline pid_t Spawn(std::vector<std::string> args, const std::string& errFile, int input = -1,
                   int output = -1) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, 0);
    if (output >= 0)
        posix_spawn_file_actions_adddup2(&actions, output, 1);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

struct ProgramRun {
    int Status = -1; // as WaitExit
    std::string Out;
    std::string Err;
};

// Runs the program to its end: standard input holds `input` (nullopt: /dev/null).
inline ProgramRun RunProgram(std::vector<std::string> args, const std::optional<std::string>& input,
                             int ms = 10000) {
    const TempDir dir;
    const std::string inFile = input ? dir.Write("in.txt", *input) : "/dev/null";
    const int in = ::open(inFile.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(dir.File("out.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ProgramRun run;
    const pid_t pid = Spawn(std::move(args), dir.File("err.txt"), in, out);
    ::close(in);
    ::close(out);
    if (pid > 0)
        run.Status = WaitExit(pid, ms);
    run.Out = ReadFile(dir.File("out.txt"));
    run.Err = FileExists(dir.File("err.txt")) ? ReadFile(dir.File("err.txt")) : "";
    return run;
}

} // namespace orvek::test
