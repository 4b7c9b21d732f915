/*
 * Forks a child, runs the body there and carries its text back through a pipe, with the exit
 * status as a second sign of failure. The constructor keeps the read end, Wait() drains it and
 * then reaps the child, and the destructor does so if nobody has.
 */
#include "tests/support/ChildProcess.h"

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvek::test {

namespace {

void WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

bool RunningAsRoot() {
    return geteuid() == 0;
}

Child::Child(const std::function<std::string()>& body, bool unprivileged) {
    int fds[2];
    // On failure pid_ stays -1, which Wait() reports as "fork failed".
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    pid_ = fork();
    if (pid_ < 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (pid_ == 0) {
        close(fds[0]);
        std::string report;
        // The groups go first, because after setuid the child may no longer change them.
        if (unprivileged && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
            report = "cannot become user 65534";
        } else {
            try {
                report = body();
            } catch (const std::exception& e) {
                report = std::string("exception: ") + e.what();
            } catch (...) {
                report = "unknown exception";
            }
        }
        WriteAll(fds[1], report);
        _exit(report.empty() ? 0 : 1); // no test framework teardown in the child
    }
    // Without this close the parent would hold a write end itself, and read() would never see the
    // end.
    close(fds[1]);
    pipe_ = fds[0];
}

Child::~Child() {
    if (pid_ > 0)
        Wait();
}

std::string Child::Wait() {
    if (pid_ < 0)
        return "fork failed";
    std::string report;
    char buf[4096];
    // Reading comes before waitpid: a child with a report larger than the pipe holds would block
    // in write and never exit.
    for (;;) {
        const ssize_t n = read(pipe_, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        report.append(buf, static_cast<std::size_t>(n));
    }
    close(pipe_);
    pipe_ = -1;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (WIFSIGNALED(status))
        report += "child killed by signal " + std::to_string(WTERMSIG(status));
    else if (WEXITSTATUS(status) != 0 && report.empty())
        report = "child exited with " + std::to_string(WEXITSTATUS(status));
    return report;
}

} // namespace orvek::test
