#pragma once
// The about box's checksum of the executable: the standard CRC-32 (reflected polynomial
// EDB88320, start value FFFFFFFF, all bits inverted at the end), as zlib and PNG compute it.

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvek::app {

// Advances a running CRC over `count` bytes. The running value is the one before the final
// inversion: start with FFFFFFFF and invert once after the last call.
std::uint32_t UpdateCrc32(const unsigned char* bytes, std::size_t count, std::uint32_t crc);

// The CRC-32 of the whole file, read into memory in one piece. `length` is the number of bytes
// read. A read that fails after the file was opened sets `readError` to 1 and gives the CRC of no
// bytes (00000000). A file that cannot be opened raises EFileError.
std::uint32_t ComputeFileCrc(const std::string& fileName, std::int64_t& length,
                             std::uint16_t& readError);

} // namespace orvek::app
