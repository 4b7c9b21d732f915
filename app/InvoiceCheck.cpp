#include "app/InvoiceCheck.h"

#include "app/InvoiceArchive.h"

#include "platform/Drives.h"
#include "platform/Errors.h"
#include "platform/Text.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvek::app {

std::string SplitField(const std::string& text, const std::string& delimiter, int n) {
    if (n < 1)
        return {};
    if (delimiter.empty())
        return n == 1 ? text : std::string();
    std::size_t start = 0;
    for (int field = 1;; ++field) {
        const std::size_t at = text.find(delimiter, start);
        if (field == n)
            return text.substr(start, at == std::string::npos ? std::string::npos : at - start);
        if (at == std::string::npos)
            return {};
        start = at + delimiter.size();
    }
}

std::string InvoiceCheckValue(std::int64_t size) {
    // The root is written with four decimals and then cut at the point, so that a root of
    // k - 0.00005 or more counts as k, as the value was always computed. Only a fraction of
    // 0.9999 or more can round up that far: those few roots (and a root that is not a number)
    // go through the text, every other one is cut at once.
    const double exact = std::sqrt(static_cast<double>(size));
    std::int64_t root = 0;
    if (exact >= 0 && exact - std::floor(exact) < 0.9999) {
        root = static_cast<std::int64_t>(exact);
    } else {
        char fixed[64];
        std::snprintf(fixed, sizeof fixed, "%5.4f", exact);
        const std::string text = fixed;
        root = std::stoll(text.substr(0, text.find('.')));
    }
    char digits[17];
    const auto end = std::to_chars(digits, digits + sizeof digits,
                                   static_cast<unsigned long long>(size + root), 16)
                         .ptr;
    std::string value(digits, end);
    for (char& c : value)
        if (c >= 'a')
            c = static_cast<char>(c - 'a' + 'A');
    return value;
}

namespace {

// Opens the file for reading and returns its length: a file that cannot be read fails the check
// here, before anything is sent.
std::int64_t InvoiceLength(const std::string& windowsPath) {
    const std::string native = drives::ToNative(windowsPath);
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw EFileError("Cannot open file \"" + windowsPath + "\". " + std::strerror(errno));
    struct stat st {};
    const int rc = ::fstat(fd, &st);
    const int err = errno;
    ::close(fd);
    if (rc != 0)
        throw EFileError("Cannot open file \"" + windowsPath + "\". " + std::strerror(err));
    return static_cast<std::int64_t>(st.st_size);
}

} // namespace

InvoiceNamePieces ReadInvoiceName(const std::string& name, CheckFlavour flavour) {
    const std::string base = SplitField(name, ".", 1);
    std::string check = SplitField(base, "$", 2);
    if (flavour == CheckFlavour::Search)
        check = UpperCase(check);
    std::string found = SplitField(SplitField(check, "RTQ", 2), "AV", 1);
    if (flavour == CheckFlavour::StartUp)
        found = UpperCase(found);
    return {SplitField(base, "$", 1), found};
}

std::optional<std::string> FindInvoice(const std::string& folder) {
    return drives::FindFirst(drives::JoinPath(folder, "*$*.DAT"));
}

void CheckInvoiceFile(InvoiceCheckHost& host, CheckFlavour flavour, const std::string& folder) {
    CheckFoundInvoice(host, flavour, folder, FindInvoice(folder));
}

void CheckFoundInvoice(InvoiceCheckHost& host, CheckFlavour flavour, const std::string& folder,
                       const std::optional<std::string>& name) {
    if (!name) {
        host.SetCheckFailed(1);
        host.AddLine("Unable to find an invoice file.");
        host.AddLine(" ");
        if (flavour == CheckFlavour::StartUp) {
            host.AddLine("Select the find invoice option under the file menu to search");
        } else {
            host.AddLine("Please check to ensure file was downloaded to the \"C:\\\" drive.");
            host.AddLine("Or, select the find invoice option under the file menu to search");
        }
        host.AddLine("other drives for the missing file.");
        host.NotFoundAction(flavour);
        return;
    }

    host.AddLine("THE INVOICE FILE IS ON THE COMPUTER");
    const std::string invoicePath = drives::JoinPath(folder, *name);
    host.SetInvoicePath(invoicePath);

    const std::int64_t length = InvoiceLength(invoicePath);

    const InvoiceNamePieces pieces = ReadInvoiceName(*name, flavour);
    const std::string& po = pieces.purchaseOrder;

    if (po.size() != 14) {
        host.SetCheckFailed(1);
        host.AddLine("PO ID# not valid length of 14. (" + std::to_string(po.size()) + ")");
        return;
    }

    // A value computed from a wrapped length would be wrong, and the file deleted for it.
    if (length > kLargestCheckableInvoice) {
        host.SetCheckFailed(1);
        host.AddLine("THE INVOICE FILE IS TOO LARGE TO BE CHECKED (" + std::to_string(length) +
                     " BYTES). IT HAS NOT BEEN DELETED.");
        return;
    }

    if (pieces.value != InvoiceCheckValue(length)) {
        host.AddLine("THE INVOICE FILE HAS FAILED THE SECURITY CHECK");
        host.AddLine(" ");
        // Gone from the drive as before; kept aside so that support staff can see why it failed.
        const ArchiveOutcome kept = ArchiveInvoice(drives::ToNative(invoicePath), Shelf::Failed);
        if (kept.notDeleted.empty())
            host.AddLine("THE INVOICE FILE HAS NOW BEEN DELETED.");
        else
            host.AddLine("THE INVOICE FILE COULD NOT BE DELETED: " + kept.notDeleted + ".");
        host.AddLine("PLEASE DOWNLOAD THE ORDER AGAIN.");
        host.SetCheckFailed(1);
        return;
    }

    host.EnableAndInvokeUpload();
}

} // namespace orvek::app
