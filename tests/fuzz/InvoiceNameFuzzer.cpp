// The invoice name's fields and the whole check, on a real file in a temporary drive C:. The
// input names the file (in the code page; UTF-8 on the disk) and gives its length (a sparse
// file, so lengths past 2 GiB cost nothing). What the check writes, whether it takes the file
// away into the archive and whether it uploads must agree with a reference that cuts the name
// its own way: all fields at once, then pick. The field cutting itself is checked against the
// same reference for delimiters of one and more characters. The archive and the user's
// settings live in the run's temporary folder.

#include "app/InvoiceArchive.h"
#include "app/InvoiceCheck.h"
#include "platform/Errors.h"
#include "platform/Pieces.h"
#include "platform/Text.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/ReferenceText.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr orvek::fuzz::Checker Check{"invoice name"};
using orvek::fuzz::Field;

fs::path gRoot;  // the run's own folder
fs::path gDrive; // drive C:, in it

// The integrity value with whole numbers: the root counts as k + 1 from k + 0.99995 on, the
// point where four decimals round it up. Nullopt within a hair of that point, where the program's
// double may round either way.
std::optional<std::string> CheckValue(std::uint64_t size) {
    auto k = static_cast<std::uint64_t>(std::sqrt(static_cast<long double>(size)));
    while (k * k > size)
        --k;
    while ((k + 1) * (k + 1) <= size)
        ++k;
    const unsigned __int128 edge = static_cast<unsigned __int128>(20000 * k + 19999) *
                                   static_cast<unsigned __int128>(20000 * k + 19999);
    const unsigned __int128 scaled = static_cast<unsigned __int128>(size) * 400000000u;
    const unsigned __int128 gap = edge > scaled ? edge - scaled : scaled - edge;
    if (gap < 1000000)
        return std::nullopt;
    const std::uint64_t root = scaled >= edge ? k + 1 : k;
    char hex[32];
    std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(size + root));
    return std::string(hex);
}

bool EndsWithDat(const std::string& name) {
    return name.size() >= 4 && orvek::SameText(name.substr(name.size() - 4), ".DAT");
}

// "*$*.DAT" without regard to case: a "$" before the final ".DAT".
bool Matches(const std::string& name) {
    return EndsWithDat(name) && name.find('$') < name.size() - 4;
}

struct Host final : orvek::app::InvoiceCheckHost {
    std::vector<std::string> lines;
    std::string path;
    int failed = 0;
    bool notFound = false;
    bool uploaded = false;
    void AddLine(const std::string& line) override { lines.push_back(line); }
    void SetInvoicePath(const std::string& p) override { path = p; }
    void SetCheckFailed(int value) override { failed = value; }
    void NotFoundAction(orvek::app::CheckFlavour) override { notFound = true; }
    void EnableAndInvokeUpload() override { uploaded = true; }
};

void FieldsAgree(FuzzedDataProvider& in) {
    const std::string text = in.ConsumeRandomLengthString(64);
    const std::string delimiter = in.ConsumeRandomLengthString(4);
    const int n = in.ConsumeIntegralInRange<int>(-1, 8);
    Check(orvek::app::SplitField(text, delimiter, n) == Field(text, delimiter, n),
          "SplitField differs from the reference for", text + " | " + delimiter);
    if (delimiter.size() <= 1)
        Check(orvek::GetPiece(text, delimiter, n) == Field(text, delimiter, n),
              "GetPiece differs from the reference for", text + " | " + delimiter);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/orvek-fuzz-invoice-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        std::abort();
    gRoot = pattern;
    gDrive = gRoot / "drive";
    fs::create_directories(gDrive);
    // The check keeps failed files in the user's data folder and reads the user's settings:
    // both go to the temporary folder, never to the real ones.
    ::setenv("ORVEK_DRIVES", ("C=" + gDrive.string()).c_str(), 1);
    ::setenv("HOME", (gRoot / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (gRoot / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (gRoot / "config").c_str(), 1);
    ::setenv("ORVEK_HKCU", (gRoot / "HKEY_CURRENT_USER.reg").c_str(), 1);
    ::setenv("ORVEK_HKLM", (gRoot / "HKEY_LOCAL_MACHINE.reg").c_str(), 1);
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(gRoot, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using orvek::app::CheckFlavour;
    FuzzedDataProvider in(data, size);
    const auto flavour = in.ConsumeBool() ? CheckFlavour::Search : CheckFlavour::StartUp;
    const bool addDat = in.ConsumeBool();
    const std::uint64_t length = in.ConsumeBool() ? in.ConsumeIntegral<std::uint16_t>()
                                                  : in.ConsumeIntegral<std::uint32_t>();
    FieldsAgree(in);
    // The name as the program sees it, in the code page; on the disk it is UTF-8.
    std::string name = in.ConsumeRemainingBytesAsString();
    for (char& c : name)
        if (c == '/' || c == '\0')
            c = '_';
    if (addDat)
        name += ".DAT";
    const std::string native = orvek::Cp1252ToUtf8(name);
    if (name.empty() || name == "." || name == ".." || native.size() > 255)
        return 0;

    const fs::path failedShelf = orvek::app::ShelfFolder(orvek::app::Shelf::Failed);
    for (const fs::path& folder : {gDrive, failedShelf}) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            fs::remove_all(entry.path());
    }
    const fs::path file = gDrive / native;
    std::ofstream(file, std::ios::binary).close();
    fs::resize_file(file, length);

    Host host;
    bool raised = false;
    try {
        orvek::app::CheckInvoiceFile(host, flavour, "C:\\");
    } catch (const orvek::EFileError&) {
        raised = true;
    }
    const bool kept = fs::exists(file);

    // A name holding a backslash would read as a folder and a name: it has no Windows form and
    // is never taken.
    if (!Matches(name) || name.find('\\') != std::string::npos) {
        Check(!raised && host.notFound && host.failed == 1 && kept && !host.uploaded,
              "a name that does not match was taken:", name);
        Check(host.lines.size() == (flavour == CheckFlavour::StartUp ? 4u : 5u) &&
                  host.lines.front() == "Unable to find an invoice file.",
              "the not-found lines for", name);
        return 0;
    }
    Check(!host.notFound && !host.lines.empty() &&
              host.lines.front() == "THE INVOICE FILE IS ON THE COMPUTER",
          "a matching name was not found:", name);
    Check(host.path == "C:\\" + name, "the invoice path is", host.path);
    Check(!raised, "a file that exists could not be opened:", name);

    const std::string base = Field(name, ".", 1);
    std::string check = Field(base, "$", 2);
    const std::string po = Field(base, "$", 1);
    if (flavour == CheckFlavour::Search)
        check = orvek::UpperCase(check);
    std::string found = Field(Field(check, "RTQ", 2), "AV", 1);
    if (flavour == CheckFlavour::StartUp)
        found = orvek::UpperCase(found);

    if (po.size() != 14) {
        Check(host.failed == 1 && kept && !host.uploaded && host.lines.size() == 2 &&
                  host.lines[1] ==
                      "PO ID# not valid length of 14. (" + std::to_string(po.size()) + ")",
              "a purchase order of the wrong length:", name);
        return 0;
    }
    if (length > static_cast<std::uint64_t>(orvek::app::kLargestCheckableInvoice)) {
        Check(host.failed == 1 && kept && !host.uploaded, "a file too large to check:", name);
        return 0;
    }
    const auto expected = CheckValue(length);
    if (!expected)
        return 0;
    if (found == *expected) {
        Check(host.uploaded && kept && host.failed == 0 && host.lines.size() == 1,
              "a file that passes was not uploaded:", name + " " + std::to_string(length));
    } else {
        Check(!host.uploaded && !kept && host.failed == 1 && host.lines.size() == 5 &&
                  host.lines[1] == "THE INVOICE FILE HAS FAILED THE SECURITY CHECK",
              "a file that fails was not deleted:",
              name + " " + std::to_string(length) + " expects " + *expected);
        // The archive adds the time to the name (".20261225-185320"); a name too long for that
        // is deleted, not kept.
        const auto shelved = std::distance(fs::directory_iterator(failedShelf), {});
        Check(shelved == (native.size() + 16 <= 255 ? 1 : 0),
              "a file that fails was not kept aside:", name);
    }
    return 0;
}
