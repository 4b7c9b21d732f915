#include "app/AboutCrc.h"

#include "platform/Errors.h"
#include "platform/FileDescriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace orvek::app {

std::uint32_t UpdateCrc32(const unsigned char* bytes, std::size_t count, std::uint32_t crc) {
    // zlib inverts on entry and on return; the running value here is kept uninverted.
    return ~static_cast<std::uint32_t>(crc32_z(~crc & 0xFFFFFFFFu, bytes, count));
}

namespace {

// Reads everything into `data`; false on a read error. The size from fstat is only a first
// guess: files of the proc kind say 0 and still have bytes.
bool ReadAll(int fd, std::vector<unsigned char>& data) {
    struct stat st {};
    std::size_t capacity = 64 * 1024;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        capacity = static_cast<std::size_t>(st.st_size) + 1;
    data.resize(capacity);
    std::size_t used = 0;
    for (;;) {
        if (used == data.size())
            data.resize(data.size() * 2);
        const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            data.resize(used);
            return false;
        }
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    data.resize(used);
    return true;
}

} // namespace

std::uint32_t ComputeFileCrc(const std::string& fileName, std::int64_t& length,
                             std::uint16_t& readError) {
    readError = 0;
    std::uint32_t crc = 0xFFFFFFFFu;
    length = 0;
    const FileDescriptor fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid())
        throw EFileError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
    std::vector<unsigned char> data;
    if (ReadAll(fd.Get(), data)) {
        if (!data.empty())
            crc = UpdateCrc32(data.data(), data.size(), crc);
    } else {
        readError = 1;
    }
    length = static_cast<std::int64_t>(data.size());
    return ~crc;
}

} // namespace orvek::app
