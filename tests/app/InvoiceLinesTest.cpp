// The invoice's lines: cut at CR LF, LF or CR, read without copies, shown through a list model.

#include "app/InvoiceLines.h"
#include "platform/Errors.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

using namespace orvek;
using namespace orvek::app;

// A break ends the line before it and opens none after it, so "x\r" is one line and an empty text
// has none, while a text that is just "\r\n" has one empty line.
TEST(InvoiceLines, CutAtEveryKindOfLineBreak) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    // In "\r\r\n\n" the first CR stands alone, the second pairs with the LF after it, and the last
    // LF stands alone: three breaks, three empty lines.
    const Case cases[] = {
        {"", {}},
        {"\r\n", {""}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\rc\r\nd", {"a", "b", "c", "d"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"a\r\rb", {"a", "", "b"}},
        {"a\n\r\nb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}}, // LF then CR: two breaks
        {"\r\r\n\n", {"", "", ""}},
        {"x\r", {"x"}},
    };
    for (const Case& c : cases) {
        InvoiceLines lines;
        lines.SetBytes(c.bytes);
        std::vector<std::string> got;
        for (int i = 0; i < lines.Count(); ++i)
            got.emplace_back(lines.Line(i));
        EXPECT_EQ(got, c.lines) << testing::PrintToString(c.bytes);
    }
}

TEST(InvoiceLines, LongTextsAreCutAsByteByByte) {
    // Breaks of every kind across the blocks that the scan reads at once.
    const auto reference = [](const std::string& text) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        // A break at the very end leaves start at the text's size, which ends the loop before an
        // empty last line is added.
        while (start < text.size()) {
            std::size_t at = start;
            while (at < text.size() && text[at] != '\n' && text[at] != '\r')
                ++at;
            lines.push_back(text.substr(start, at - start));
            // The bound is tested first, so neither byte is read when the line ran to the end of
            // the text.
            if (at + 1 < text.size() && text[at] == '\r' && text[at + 1] == '\n')
                ++at;
            start = at + 1;
        }
        return lines;
    };
    unsigned seed = 12345;
    for (int round = 0; round < 50; ++round) {
        std::string text;
        const int length = 1 + round * 37;
        for (int i = 0; i < length; ++i) {
            seed = seed * 1103515245u + 12345u;
            // The upper bits are taken because the low bits of such a generator repeat in short
            // cycles. Picks 0 and 1 give LF and CR, 2 to 7 the letters 'c' to 'h', so about a
            // quarter of the bytes are breaks.
            const unsigned pick = (seed >> 16) % 8;
            text += pick == 0 ? '\n' : pick == 1 ? '\r' : static_cast<char>('a' + pick);
        }
        InvoiceLines lines;
        lines.SetBytes(text);
        std::vector<std::string> got;
        for (int i = 0; i < lines.Count(); ++i)
            got.emplace_back(lines.Line(i));
        ASSERT_EQ(got, reference(text)) << testing::PrintToString(text);
    }
}

TEST(InvoiceLines, AFileIsCutAsItsBytesAreWhateverPiecesItIsReadIn) {
    // Every kind of break, and the first zero byte, across each 4 KiB boundary: the pieces the
    // file is read in end at some of them.
    const char* const breaks[] = {"\r\n", "\r", "\n", "\n\r", "\r\r\n"};
    std::string text;
    for (std::size_t boundary = 4096, k = 0; boundary <= (std::size_t{3} << 19);
         boundary += 4096, ++k) {
        // The filler stops two bytes short of the boundary, so "\r\r\n" lays its CR LF pair across
        // it: at the boundary 20480 (k = 4) the second CR is byte 20479 and the LF byte 20480.
        while (text.size() + 2 < boundary)
            text += static_cast<char>('A' + text.size() % 26);
        // The length is given because the literal starts with a zero byte and would otherwise be
        // taken as empty.
        text += k == 300 ? std::string("\0\r\n", 3) : breaks[k % 5];
        text += k % 7 == 0 ? "\r" : "x";
    }
    orvek::test::TempDir dir;
    InvoiceLines read;
    read.Load(dir.Write("x$RTQ0AV.DAT", text), "C:\\x$RTQ0AV.DAT");
    InvoiceLines whole;
    whole.SetBytes(text);
    EXPECT_EQ(read.Bytes(), text);
    EXPECT_EQ(read.Starts(), whole.Starts());
    // There are 384 boundaries with at least one break each, so the comparisons above are known to
    // cover a text of many lines.
    EXPECT_GT(whole.Count(), 384);
    EXPECT_EQ(read.LineWithZeroByte(), whole.LineWithZeroByte());
    // The zero byte was written right before its CR LF, so it must be the last byte of the line
    // reported.
    EXPECT_EQ(whole.Line(whole.LineWithZeroByte()).back(), '\0');
}

TEST(InvoiceLines, EntryTextsZeroBytesAndBounds) {
    InvoiceLines lines;
    lines.SetBytes(std::string("ISA*00~\r\nGS~\r\nST\0~\r\nBIG\0~", 26));
    EXPECT_EQ(lines.Count(), 4);
    EXPECT_EQ(lines.EntryText(0), "0^ISA*00~");
    EXPECT_EQ(lines.EntryText(1), "1^GS~");
    EXPECT_EQ(lines.LineWithZeroByte(), 2); // the first one
    EXPECT_THROW((void)lines.Line(4), EListIndexError);
    EXPECT_THROW((void)lines.Line(-1), EListIndexError);
    lines.SetBytes("a\r\nb");
    // The same object is filled again: the answer for the earlier text must not linger.
    EXPECT_EQ(lines.LineWithZeroByte(), -1);
}

TEST(InvoiceLines, LoadsAFileAndSaysWhenItCannot) {
    orvek::test::TempDir dir;
    const std::string path = dir.Write("x$RTQ0AV.DAT", "ISA~\r\nIEA~\r\n");
    InvoiceLinesModel model;
    model.Load(path, "C:\\x$RTQ0AV.DAT");
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(1)).toString(), "IEA~");
    EXPECT_FALSE(model.data(model.index(2)).isValid());
    try {
        // The first argument is the path that is opened, the second the name that the message
        // shows.
        model.Load(dir.File("gone.DAT"), "C:\\gone.DAT");
        ADD_FAILURE() << "a missing file must raise";
    } catch (const EFileError& e) {
        EXPECT_STREQ(e.what(), "Cannot read file \"C:\\gone.DAT\". No such file or directory");
    }
    EXPECT_EQ(model.rowCount(), 2); // what was shown stays
}

namespace {

// The most address space the process has held, from the kernel's account of it.
long PeakKiB() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    // -1 stands for "not known", also when no VmPeak line is found; the caller asserts a positive
    // figure before it relies on a difference.
    if (status == nullptr)
        return -1;
    long kib = -1;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmPeak: %ld kB", &kib) == 1)
            break;
    std::fclose(status);
    return kib;
}

} // namespace

TEST(InvoiceLines, AFilePast4GiBIsRefusedBeforeRoomIsMadeForIt) {
    orvek::test::TempDir dir;
    const std::string huge = dir.Write("huge$RTQ0AV.DAT", "");
    // One byte past 4 GiB, the smallest size that must be refused.
    ASSERT_EQ(::truncate(huge.c_str(), (off_t{1} << 32) + 1), 0); // sparse: it takes no disk
    const long before = PeakKiB();
    ASSERT_GT(before, 0);
    InvoiceLines lines;
    try {
        lines.Load(huge, "C:\\huge$RTQ0AV.DAT");
        ADD_FAILURE() << "a file past 4 GiB must raise";
    } catch (const EFileError& e) {
        EXPECT_STREQ(e.what(),
                     "Cannot read file \"C:\\huge$RTQ0AV.DAT\". It is larger than 4 GiB.");
    }
    // The peak does not fall when memory is given back, so room that was made and released again
    // would still show. The bound is 1 GiB in KiB, far below the 4 GiB that the file would need.
    EXPECT_LT(PeakKiB() - before, 1L << 20) << "room was made for the file before it was refused";
}
