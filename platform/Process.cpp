#include "platform/Process.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace orvek::process {

namespace {

// The actions of one spawn, destroyed on every way out.
class FileActions {
public:
    FileActions() : result_(posix_spawn_file_actions_init(&actions_)) {}
    ~FileActions() {
        if (result_ == 0)
            posix_spawn_file_actions_destroy(&actions_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    int Result() const { return result_; }
    posix_spawn_file_actions_t* Get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    int result_;
};

} // namespace

int StartDetached(const std::string& programPath) {
    struct stat info {};
    if (::stat(programPath.c_str(), &info) != 0)
        return errno;
    if (!S_ISREG(info.st_mode))
        return EACCES;

    FileActions actions;
    if (actions.Result() != 0)
        return actions.Result();
    // The program must not inherit the links or any other file of this process.
    posix_spawn_file_actions_addclosefrom_np(actions.Get(), 3);
    std::string path = programPath;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    const int result = posix_spawn(&pid, path.c_str(), actions.Get(), nullptr, argv, environ);
    if (result != 0)
        return result;
    // Not awaited; reaped when it ends so that it leaves no zombie behind.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return 0;
}

} // namespace orvek::process
