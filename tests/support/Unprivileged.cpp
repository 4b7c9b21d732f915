#include "tests/support/Unprivileged.h"

#include <cstdlib>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace orvek::test {

bool InChildRun() {
    return std::getenv("ORVEK_CHILD_TEST") != nullptr;
}

int RunTestUnprivileged(const std::string& filter) {
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (geteuid() == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                _exit(97);
        }
        setenv("ORVEK_CHILD_TEST", "1", 1);
        const std::string arg = "--gtest_filter=" + filter;
        char self[] = "/proc/self/exe";
        std::vector<char*> argv{self, const_cast<char*>(arg.c_str()), nullptr};
        execv(self, argv.data());
        _exit(98);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace orvek::test
