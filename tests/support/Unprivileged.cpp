#include "tests/support/Unprivileged.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace orvek::test {

namespace {

// The child tells its parent through this descriptor that a child test was started, so that a
// filter that names no test is not taken for a pass.
constexpr char kStartedFd[] = "ORVEK_CHILD_TEST_FD";

} // namespace

bool InChildRun() {
    return std::getenv("ORVEK_CHILD_TEST") != nullptr;
}

void SayChildTestStarted() {
    const char* fd = std::getenv(kStartedFd);
    if (fd == nullptr)
        return;
    const char mark = '1';
    while (write(std::atoi(fd), &mark, 1) < 0 && errno == EINTR) {
    }
}

int RunTestUnprivileged(const std::string& filter) {
    int started[2];
    if (pipe2(started, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid < 0) {
        close(started[0]);
        close(started[1]);
        return -1;
    }
    if (pid == 0) {
        close(started[0]);
        const int fd = dup(started[1]); // without close-on-exec: it survives the exec
        if (fd < 0)
            _exit(96);
        if (geteuid() == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                _exit(97);
        }
        setenv("ORVEK_CHILD_TEST", "1", 1);
        setenv(kStartedFd, std::to_string(fd).c_str(), 1);
        const std::string arg = "--gtest_filter=" + filter;
        char self[] = "/proc/self/exe";
        std::vector<char*> argv{self, const_cast<char*>(arg.c_str()), nullptr};
        execv(self, argv.data());
        _exit(98);
    }
    close(started[1]);
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    char mark = 0;
    ssize_t n;
    while ((n = read(started[0], &mark, 1)) < 0 && errno == EINTR) {
    }
    close(started[0]);
    if (waited < 0)
        return -1;
    const int result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (result == 0 && n != 1)
        return 99; // the filter named no child test: nothing was checked
    return result;
}

} // namespace orvek::test
