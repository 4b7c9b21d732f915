/*
 * Turns an argument list into options and operands by running getopt_long over private copies, and
 * checks numeric option values. Parse builds the option table from the caller's specs, adds help
 * and version, and collects results until scanning stops; whatever follows "--" is added as
 * operands. Bad input leaves as a UsageError whose text names the option.
 */
#include "platform/CommandLine.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace orvek::cli {

namespace {

// getopt_long keeps its place in process-wide variables.
std::mutex& GetoptMutex() {
    static std::mutex mutex;
    return mutex;
}

// Long options return 256 plus their index in specs, above any character code, so 257 means
// specs[1]. Help and version take 254 and 255, just below that range.
constexpr int kFirstLong = 256;
constexpr int kHelp = kFirstLong - 2;
constexpr int kVersion = kFirstLong - 1;

} // namespace

Parsed Parse(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs) {
    std::vector<option> longOptions;
    // Room for the specs, help, version and the all-zero entry that ends the table. The entries
    // borrow the name pointers from specs.
    longOptions.reserve(specs.size() + 3);
    for (std::size_t i = 0; i < specs.size(); ++i)
        longOptions.push_back({specs[i].Name.c_str(),
                               specs[i].TakesValue ? required_argument : no_argument, nullptr,
                               kFirstLong + static_cast<int>(i)});
    longOptions.push_back({"help", no_argument, nullptr, kHelp});
    longOptions.push_back({"version", no_argument, nullptr, kVersion});
    longOptions.push_back({nullptr, 0, nullptr, 0});

    // getopt_long may reorder its argv: it gets copies.
    std::vector<std::string> copies;
    copies.reserve(args.size() + 1);
    copies.emplace_back("program");
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(copies.size());

    Parsed parsed;
    // Held until the function returns or throws, since optind, optarg and optopt are read all the
    // way down.
    const std::lock_guard lock(GetoptMutex());
    optind = 0; // a fresh start, also of the scan inside an argument
    opterr = 0;
    // "-": operands come back in place, so the order of everything is kept; ":": a missing
    // value is told apart from an unknown option.
    for (;;) {
        const int c = getopt_long(argc, argv.data(), "-:h", longOptions.data(), nullptr);
        if (c == -1)
            break;
        if (c == 1) {
            parsed.Operands.emplace_back(optarg);
        } else if (c == kHelp || c == 'h') {
            parsed.Help = true;
        } else if (c == kVersion) {
            parsed.Version = true;
        } else if (c >= kFirstLong) {
            const OptionSpec& spec = specs[static_cast<std::size_t>(c - kFirstLong)];
            // The name comes from the spec, not from the argument: getopt_long accepts unambiguous
            // abbreviations, so "--po" is reported as "port".
            parsed.Options.push_back({spec.Name, spec.TakesValue ? std::string(optarg) : ""});
        } else {
            std::string name;
            // On an error optopt holds the option's code for a known long option, the character
            // for a short one, and 0 for an unknown long one.
            if (optopt >= kFirstLong)
                name = "--" + specs[static_cast<std::size_t>(optopt - kFirstLong)].Name;
            else if (optopt == kVersion)
                name = "--version";
            else if (optopt == kHelp)
                name = "--help";
            else if (optopt != 0)
                name = std::string("-") + static_cast<char>(optopt);
            if (c == ':')
                throw UsageError{name + " needs a value"};
            // A known long option lands here when given a value it does not take, as in
            // "--quiet=1". A short one such as "-x" is just two characters long and falls through
            // to the unknown case.
            if (optopt != 0 && name.size() > 2)
                throw UsageError{name + " takes no value"};
            if (optopt != 0)
                throw UsageError{"unknown option " + name};
            // The scan has already moved past the unknown long option, so it is the argument
            // before optind; "--colour=red" is reported as "--colour".
            std::string given = optind > 0 && optind <= argc ? argv[optind - 1] : "";
            given = given.substr(0, given.find('='));
            throw UsageError{"unknown option " + given};
        }
    }
    for (int i = optind; i < argc; ++i)
        parsed.Operands.emplace_back(argv[i]);
    return parsed;
}

long Number(const std::string& option, const std::string& text, long low, long high) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text.c_str(), &end, 10);
    // Digits only: no blanks, no sign of plus, nothing after them.
    const bool digits = !text.empty() && (text[0] == '-' || (text[0] >= '0' && text[0] <= '9'));
    // A lone "-" passes the first-character test but stops strtol at once, so the end check
    // refuses it. A number too large for long shows up through errno, which is why it is cleared
    // beforehand.
    if (!digits || *end != '\0' || errno != 0 || n < low || n > high)
        throw UsageError{option + " needs a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not '" + text + "'"};
    return n;
}

std::string VersionLine(const std::string& program, const std::string& version) {
    return program + " " + version + "\n";
}

} // namespace orvek::cli
