/*
 * Reads a file once, front to back, feeding each chunk to a running CRC-32 and counting its line
 * feeds.
 */
#include "tests/bench/ChunkedRead.h"

#include "app/AboutCrc.h"

#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace orvek::bench {

std::size_t LinesAndCrcInChunks(const std::string& path, std::uint32_t& crc) {
    // Static, so only the first call pays for the allocation; calls must not overlap.
    static std::vector<unsigned char> chunk(std::size_t{1} << 16);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t lines = 0;
    crc = ~0u;
    for (ssize_t n; fd >= 0 && (n = ::read(fd, chunk.data(), chunk.size())) > 0;) {
        crc = app::UpdateCrc32(chunk.data(), static_cast<std::size_t>(n), crc);
        const unsigned char* const end = chunk.data() + n;
        for (const unsigned char* at = chunk.data();
             const void* nl = std::memchr(at, '\n', static_cast<std::size_t>(end - at));) {
            ++lines;
            at = static_cast<const unsigned char*>(nl) + 1;
        }
    }
    if (fd >= 0)
        ::close(fd);
    // Undoes the all-ones start value: an empty or unopenable file gives CRC 0 and 0 lines.
    crc = ~crc;
    return lines;
}

} // namespace orvek::bench
