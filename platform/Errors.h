#pragma once
// The project's exception kinds. Every error that the system raises derives from Exception,
// which carries the message text the user is shown.

#include <stdexcept>
#include <string>
#include <utility>

namespace orvek {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// A text that should be a number is not one.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A setting that should hold a number and does not. The message is the conversion's; the setting
// line names the value, its key and the file it is kept in, for the error report.
class ESettingError : public EConvertError {
public:
    ESettingError(const std::string& conversionMessage, std::string settingLine)
        : EConvertError(conversionMessage), settingLine_(std::move(settingLine)) {}
    const std::string& SettingLine() const { return settingLine_; }

private:
    std::string settingLine_;
};

// A list read past its end, or at a negative index.
class EListIndexError : public Exception {
public:
    using Exception::Exception;
};

// A count that does not fit the type it is returned in.
class ERangeError : public Exception {
public:
    using Exception::Exception;
};

// An object of the wrong kind handed to an assignment.
class EInvalidCast : public Exception {
public:
    using Exception::Exception;
};

// A registry value of the wrong type, a refused write, or a hive file that cannot be read.
class ERegistryError : public Exception {
public:
    using Exception::Exception;
};

// A file that cannot be opened, read, written or deleted.
class EFileError : public Exception {
public:
    using Exception::Exception;
};

// Text to integer as settings and replies write numbers: optional sign, decimal digits or a
// "$"/"0x" hexadecimal prefix, no surrounding blanks. Raises EConvertError
// "'<text>' is not a valid integer value".
int StrToInt(const std::string& text);
long long StrToInt64(const std::string& text);

// What an error report shows for an error: its message, and for a setting that is not a number
// one more line saying which setting it is and where it is kept.
std::string ErrorReportText(const std::exception& error);

} // namespace orvek
