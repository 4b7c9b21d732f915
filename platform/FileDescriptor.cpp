#include "platform/FileDescriptor.h"

#include <unistd.h>

#include <cerrno>

namespace orvek {

bool FileDescriptor::Close() {
    if (fd_ < 0)
        return true;
    const int fd = std::exchange(fd_, -1);
    // After EINTR the descriptor is closed on Linux; closing it again could hit another one.
    return ::close(fd) == 0 || errno == EINTR;
}

} // namespace orvek
