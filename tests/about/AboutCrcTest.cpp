// The executable's checksum: the standard CRC-32, over whole files and in running pieces.

#include "app/AboutCrc.h"
#include "platform/Errors.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>
#include <zlib.h>

using namespace orvek;
using namespace orvek::app;
using orvek::test::TempDir;

TEST(AboutCrc, FilesGiveTheStandardChecksum) {
    struct Case {
        const char* bytes;
        std::uint32_t crc;
    };
    const Case cases[] = {
        {"", 0x00000000u}, // an empty file
        {"123456789", 0xCBF43926u},
        {"a", 0xE8B7BE43u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.Write("f.bin", c.bytes);
        // Set to values no correct result has here, so the checks below show that both are written
        // on success as well.
        std::int64_t length = -1;
        std::uint16_t readError = 7;
        EXPECT_EQ(ComputeFileCrc(path, length, readError), c.crc) << c.bytes;
        EXPECT_EQ(length, static_cast<std::int64_t>(std::string(c.bytes).size()));
        EXPECT_EQ(readError, 0);
    }
}

TEST(AboutCrc, LargeFileAndRunningPiecesAgreeWithZlib) {
    // The odd size leaves an incomplete last block for a reader that takes the file in even-sized
    // pieces; the fixed seed gives the same bytes in every run.
    std::vector<unsigned char> data(5 * 1024 * 1024 + 13);
    std::mt19937 random(1234);
    for (unsigned char& b : data)
        b = static_cast<unsigned char>(random());
    const auto expected =
        static_cast<std::uint32_t>(crc32_z(crc32_z(0, nullptr, 0), data.data(), data.size()));

    // Fed in uneven pieces, the running value is carried between calls without inversion.
    std::uint32_t running = 0xFFFFFFFFu;
    std::size_t at = 0;
    // Pieces of 1, 4, 13, 40 bytes and so on, the last one cut to what is left, so calls start at
    // odd and even offsets.
    for (std::size_t piece = 1; at < data.size(); piece = piece * 3 + 1) {
        const std::size_t n = std::min(piece, data.size() - at);
        running = UpdateCrc32(data.data() + at, n, running);
        at += n;
    }
    EXPECT_EQ(~running, expected);

    TempDir dir;
    const std::string path =
        dir.Write("big.bin", std::string(reinterpret_cast<const char*>(data.data()), data.size()));
    std::int64_t length = 0;
    std::uint16_t readError = 0;
    EXPECT_EQ(ComputeFileCrc(path, length, readError), expected);
    EXPECT_EQ(length, static_cast<std::int64_t>(data.size()));
}

TEST(AboutCrc, ReadErrorIsFlaggedAndAnUnopenableFileRaises) {
    TempDir dir;
    // A folder opens for reading, and reading it fails.
    std::int64_t length = -1;
    std::uint16_t readError = 0;
    // A failed first read gives the same value and length as an empty file, so readError alone
    // tells the two apart.
    EXPECT_EQ(ComputeFileCrc(dir.Path(), length, readError), 0x00000000u);
    EXPECT_EQ(readError, 1);
    EXPECT_EQ(length, 0);

    const std::string missing = dir.File("nowhere.exe");
    try {
        ComputeFileCrc(missing, length, readError);
        FAIL() << "no error for a file that cannot be opened";
    } catch (const EFileError& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
}
