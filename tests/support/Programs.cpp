#include "tests/support/Programs.h"

#include "tests/support/TempDir.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace orvek::test {

namespace {

using Clock = std::chrono::steady_clock;

// The descriptor that a child's stream takes: the test's own, a file, or /dev/null. Runs in the
// child between fork and exec, so it uses nothing but system calls.
int OpenStream(int given, const char* file, int flags) {
    if (given >= 0)
        return given;
    return ::open(file && *file ? file : "/dev/null", flags, 0600);
}

int Reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

pid_t StartProgram(const std::vector<std::string>& args, const ProgramIo& io) {
    if (args.empty())
        return -1;
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid < 0 ? -1 : pid;
    // The program ends with the test, also when the test dies; it holds none of the test's
    // output, for which a test runner would wait.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
        ::_exit(126);
    const int in = OpenStream(io.input, nullptr, O_RDONLY);
    const int out =
        OpenStream(io.output, io.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
    const int err =
        OpenStream(io.error, io.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0)
        ::_exit(125);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

int WaitExit(pid_t pid, int ms) {
    if (pid <= 0)
        return -1;
    if (ms < 0)
        return Reap(pid);
    // A pidfd becomes readable when the process ends: the wait is on that, not on a clock.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        int r;
        do {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            r = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        } while (r < 0 && errno == EINTR);
        ::close(pidfd);
        if (r == 0)
            ::kill(pid, SIGKILL);
        const int status = Reap(pid);
        return r == 0 ? -1 : status;
    }
    // No pidfd (an old kernel): ask for the exit now and then, without reaping it yet.
    const bool ended = WaitUntil(
        [pid] {
            siginfo_t info{};
            return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) ==
                       0 &&
                   info.si_pid == pid;
        },
        ms);
    if (!ended)
        ::kill(pid, SIGKILL);
    const int status = Reap(pid);
    return ended ? status : -1;
}

ProgramRun RunProgram(const std::vector<std::string>& args, const std::optional<std::string>& input,
                      int ms) {
    const TempDir dir;
    ProgramIo io;
    if (input)
        io.input = ::open(dir.Write("in.txt", *input).c_str(), O_RDONLY | O_CLOEXEC);
    io.outputFile = dir.File("out.txt");
    io.errorFile = dir.File("err.txt");
    ProgramRun run;
    const pid_t pid = StartProgram(args, io);
    if (io.input >= 0)
        ::close(io.input);
    if (pid > 0)
        run.Status = WaitExit(pid, ms);
    run.Out = FileExists(io.outputFile) ? ReadFile(io.outputFile) : "";
    run.Err = FileExists(io.errorFile) ? ReadFile(io.errorFile) : "";
    return run;
}

bool WaitUntil(const std::function<bool()>& condition, int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (condition())
            return true;
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

Program::Program(const std::vector<std::string>& args, const ProgramIo& io)
    : pid_(StartProgram(args, io)) {}

Program::~Program() {
    if (pid_ > 0)
        Stop(5000);
}

int Program::Stop(int ms) {
    if (pid_ <= 0)
        return -1;
    ::kill(pid_, SIGTERM);
    const int status = WaitExit(pid_, ms);
    pid_ = -1;
    return status;
}

ServerProgram::ServerProgram(const std::string& path, const std::string& folder,
                             const std::vector<std::string>& more, const ProgramIo& io)
    : program_(
          [&] {
              std::vector<std::string> args = {path, "--port", "0", "--port-file",
                                               folder + "/port"};
              args.insert(args.end(), more.begin(), more.end());
              return args;
          }(),
          io) {
    const std::string portFile = folder + "/port";
    // The program writes the number and a line end once it listens.
    WaitUntil(
        [&] {
            if (!program_.Started() || !FileExists(portFile))
                return !program_.Started();
            const std::string text = ReadFile(portFile);
            if (text.empty() || text.back() != '\n')
                return false;
            port_ = std::stoi(text);
            return true;
        },
        5000);
}

} // namespace orvek::test
