#pragma once
// The invoice file's name and integrity check: find the first "*$*.DAT" file of a folder, check
// the purchase-order number's length and the integrity value in the name against the file's
// length, move a file whose value does not match out of the way (into the archive's failed
// shelf, or deleted when that cannot be done).

#include <cstdint>
#include <optional>
#include <string>

namespace orvek::app {

// Field n (from 1) of text cut at every occurrence of delimiter; empty beyond the last field.
std::string SplitField(const std::string& text, const std::string& delimiter, int n);

// The integrity value for a file of size bytes: size plus its square root (rounded to four
// decimals, then cut), in upper-case hexadecimal.
std::string InvoiceCheckValue(std::int64_t size);

// Start-up looks in "C:\" and upper-cases after cutting off the markers; the search looks in the
// folder the user opened and upper-cases before.
enum class CheckFlavour { StartUp, Search };

// The pieces of an invoice file's name (without its folder) that the check compares: the
// purchase-order number and the integrity value that the name carries.
struct InvoiceNamePieces {
    std::string purchaseOrder;
    std::string value;
};
InvoiceNamePieces ReadInvoiceName(const std::string& name, CheckFlavour flavour);

// What the check reads and writes in the main window.
class InvoiceCheckHost {
public:
    virtual ~InvoiceCheckHost() = default;
    virtual void AddLine(const std::string& line) = 0; // one line of the message area
    virtual void SetInvoicePath(const std::string& path) = 0;
    virtual void SetCheckFailed(int value) = 0;
    virtual void NotFoundAction(CheckFlavour flavour) = 0; // enable Find Invoice / show Cancel
    virtual void EnableAndInvokeUpload() = 0;
};

// Files from 2 GiB on cannot be checked: the value is defined on a signed 32-bit length.
inline constexpr std::int64_t kLargestCheckableInvoice = 2147483647;

// The name of the first invoice file in a folder (a Windows path such as "C:\"), or nullopt.
std::optional<std::string> FindInvoice(const std::string& folder);

// The whole check of one folder (a Windows path such as "C:\"). Raises EFileError when the file
// is found but cannot be opened.
void CheckInvoiceFile(InvoiceCheckHost& host, CheckFlavour flavour, const std::string& folder);
// The same check, of what FindInvoice(folder) gave a moment before.
void CheckFoundInvoice(InvoiceCheckHost& host, CheckFlavour flavour, const std::string& folder,
                       const std::optional<std::string>& name);

} // namespace orvek::app
