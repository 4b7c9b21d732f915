#pragma once
// The command line of the command-line tools, read with getopt_long: long options with their
// values as "--opt value" or "--opt=value", "--" before operands that begin with "-", and
// "--help" and "--version" on every tool. Options and operands come back in the order given,
// which options that build on each other (a list, then its entries) need.
//
//   const cli::Parsed parsed = cli::Parse(args, {{"port", true}, {"quiet", false}});
//   for (const auto& [name, value] : parsed.Options) ...

#include <string>
#include <vector>

namespace orvek::cli {

struct OptionSpec {
    std::string Name; // without the "--"
    bool TakesValue = false;
};

struct GivenOption {
    std::string Name;
    std::string Value;
};

struct Parsed {
    // In the order given; --help and --version are not among them.
    std::vector<GivenOption> Options;
    // Every argument that is no option, in order.
    std::vector<std::string> Operands;
    bool Help = false;
    bool Version = false;
};

// A command line that cannot be used; Message says why.
struct UsageError {
    std::string Message;
};

// Reads the arguments (without the program name). Throws UsageError.
Parsed Parse(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs);

// A whole number from low to high, nothing else; throws UsageError
// "--NAME needs a whole number from LOW to HIGH, not 'TEXT'".
long Number(const std::string& option, const std::string& text, long low, long high);

// "NAME VERSION\n", what --version prints.
std::string VersionLine(const std::string& program, const std::string& version);

} // namespace orvek::cli
