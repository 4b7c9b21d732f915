#pragma once
// The least work that reads an invoice whole: the floors' own read of the file.

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvek::bench {

// The file read in chunks of 64 KiB, its CRC-32 taken from each chunk and its line breaks
// counted. Returns the number of LF.
std::size_t LinesAndCrcInChunks(const std::string& path, std::uint32_t& crc);

} // namespace orvek::bench
