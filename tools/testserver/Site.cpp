/*
 * Turns the text of a site file into a Site, one line at a time. LoadSite reads the bytes from
 * disk and hands them to ParseSite, which makes a fresh SiteParser for each call, so line count
 * and current section start anew. Between lines the parser remembers which user section it is in;
 * a header line changes that, and a key line goes to the setters for the site or for that user. A
 * line it does not accept throws, so a caller gets a fully read Site or none.
 */
#include "tools/testserver/Site.h"

#include "platform/Text.h"

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>

namespace orvek::testserver {

namespace {

// For "  a b " and a carriage return, first is 2 and last is 4, so substr(2, 3) gives "a b".
// Dropping the carriage return lets files with CRLF line ends parse like those with LF.
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// A value in double quotes keeps its blanks; the quotes are dropped.
std::string Unquote(const std::string& value) {
    // The size test keeps a lone quote from serving as both the opening and the closing one.
    // Quotes further inside the value stay.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        return value.substr(1, value.size() - 2);
    return value;
}

// Good for one Parse only, since the finished site is moved out at the end.
class SiteParser {
public:
    explicit SiteParser(std::string origin) : origin_(std::move(origin)) {}

    Site Parse(const std::string& text) {
        std::istringstream in(text);
        std::string raw;
        while (std::getline(in, raw)) {
            // Counted before blank and comment lines are skipped, so that the number in an error
            // matches the line in the file.
            ++line_;
            const std::string content = Trim(raw);
            if (content.empty() || content.front() == '#' || content.front() == ';')
                continue;
            if (content.front() == '[')
                Section(content);
            else
                Entry(content);
        }
        // Checked only after the last line, because auto-user may be set before the section of the
        // user it names.
        if (!site_.AutoUser.empty() && site_.FindUser(site_.AutoUser) == nullptr)
            throw std::runtime_error(origin_ + ": auto-user '" + site_.AutoUser +
                                     "' has no [user] section");
        return std::move(site_);
    }

private:
    // Being noreturn lets Flag and Number end in a call to it without returning a value.
    [[noreturn]] void Fail(const std::string& what) const {
        throw std::runtime_error(origin_ + ":" + std::to_string(line_) + ": " + what);
    }

    void Section(const std::string& content) {
        // A lone "[" fails here too, so at least two characters remain and size() - 2 below cannot
        // wrap round.
        if (content.back() != ']')
            Fail("section header without ']'");
        const std::string name = Trim(content.substr(1, content.size() - 2));
        if (name == "site") {
            user_ = -1;
            return;
        }
        if (name.rfind("user ", 0) == 0) {
            const std::string key = Trim(name.substr(5));
            if (key.empty())
                Fail("user section without a name");
            if (site_.FindUser(key) != nullptr)
                Fail("user '" + key + "' defined twice");
            SiteUser user;
            user.Key = key;
            site_.Users.push_back(std::move(user));
            // An index, not a pointer: a later push_back may move the users to new storage.
            user_ = static_cast<int>(site_.Users.size()) - 1;
            return;
        }
        Fail("unknown section [" + name + "]");
    }

    bool Flag(const std::string& value) const {
        if (value == "yes" || value == "true" || value == "1")
            return true;
        if (value == "no" || value == "false" || value == "0")
            return false;
        Fail("'" + value + "' is not yes or no");
    }

    int Number(const std::string& value) const {
        try {
            std::size_t used = 0;
            const int n = std::stoi(value, &used);
            // stoi stops at the first character it cannot use: "8x" gives 8 with used at 1 of 2,
            // and is refused. Empty or too large input makes it throw, which ends in the same Fail
            // below.
            if (used == value.size() && n >= 0)
                return n;
        } catch (const std::exception&) {
        }
        Fail("'" + value + "' is not a number");
    }

    void Entry(const std::string& content) {
        // Only the first '=' splits the line, so "token = a=b" gives the value "a=b".
        const auto eq = content.find('=');
        if (eq == std::string::npos)
            Fail("expected 'key = value'");
        const std::string key = Trim(content.substr(0, eq));
        // Trimming comes first so that the quotes stand at the ends of the value; blanks inside
        // them then survive.
        const std::string value = Utf8ToCp1252(Unquote(Trim(content.substr(eq + 1))));
        if (user_ < 0)
            SiteEntry(key, value);
        else
            UserEntry(site_.Users[static_cast<std::size_t>(user_)], key, value);
    }

    void SiteEntry(const std::string& key, const std::string& value) {
        Site& s = site_;
        // Built anew on each call, as the setters refer to this call's value. Only the one found
        // runs. A repeated single-value key overwrites, while proxy and intro add an entry each
        // time.
        const std::map<std::string, std::function<void()>> setters = {
            {"server-name", [&] { s.ServerName = value; }},
            {"volume", [&] { s.Volume = value; }},
            {"uci", [&] { s.Uci = value; }},
            {"device", [&] { s.Device = value; }},
            {"signon-state", [&] { s.SignonState = value; }},
            {"auto-user", [&] { s.AutoUser = value; }},
            {"proxy", [&] { s.Proxies.push_back(value); }},
            {"keep-alive", [&] { s.KeepAlive = value; }},
            {"intro", [&] { s.IntroLines.push_back(value); }},
            {"verify-help", [&] { s.VerifyHelp = value; }},
            {"verify-min-length", [&] { s.VerifyMinLength = Number(value); }},
            {"verify-max-length", [&] { s.VerifyMaxLength = Number(value); }},
            {"verify-needs-digit", [&] { s.VerifyNeedsDigit = Flag(value); }},
            {"verify-needs-letter", [&] { s.VerifyNeedsLetter = Flag(value); }},
            {"verify-needs-punctuation", [&] { s.VerifyNeedsPunctuation = Flag(value); }},
        };
        const auto it = setters.find(key);
        if (it == setters.end())
            Fail("unknown site key '" + key + "'");
        it->second();
    }

    void UserEntry(SiteUser& u, const std::string& key, const std::string& value) {
        const std::map<std::string, std::function<void()>> setters = {
            {"access", [&] { u.AccessCode = value; }},
            {"verify", [&] { u.VerifyCode = value; }},
            {"number", [&] { u.Number = value; }},
            {"name", [&] { u.Name = value; }},
            {"standard-name", [&] { u.StandardName = value; }},
            {"title", [&] { u.Title = value; }},
            {"service", [&] { u.Service = value; }},
            {"language", [&] { u.Language = value; }},
            {"timeout", [&] { u.Timeout = value; }},
            {"verify-expired", [&] { u.VerifyExpired = Flag(value); }},
            {"refused", [&] { u.RefusedReason = value; }},
            {"message", [&] { u.Messages.push_back(value); }},
            {"division", [&] { u.Divisions.push_back(value); }},
            {"context", [&] { u.Contexts.push_back(value); }},
            {"upload", [&] { u.MayUpload = Flag(value); }},
            {"app-handle", [&] { u.AppHandles.push_back(value); }},
            {"token", [&] { u.Tokens.push_back(value); }},
            {"mapping-token", [&] { u.MappingTokens.push_back(value); }},
        };
        const auto it = setters.find(key);
        if (it == setters.end())
            Fail("unknown user key '" + key + "'");
        it->second();
    }

    std::string origin_;
    int line_ = 0;
    // -1 stands for the site itself. It is also the start value, so keys before the first header
    // are site keys.
    int user_ = -1;
    Site site_;
};

} // namespace

// The pointer leads into Users and is good only until that vector is changed.
SiteUser* Site::FindUser(const std::string& key) {
    for (auto& user : Users)
        if (user.Key == key)
            return &user;
    return nullptr;
}

const SiteUser* Site::FindUser(const std::string& key) const {
    // Casting const away is sound because the other overload only reads, and the result becomes
    // const again on return.
    return const_cast<Site*>(this)->FindUser(key);
}

Site ParseSite(const std::string& text, const std::string& origin) {
    return SiteParser(origin).Parse(text);
}

Site LoadSite(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(path + ": cannot be read");
    std::ostringstream text;
    // An empty file inserts nothing, which leaves text empty and yields a Site with its default
    // values.
    text << in.rdbuf();
    return ParseSite(text.str(), path);
}

} // namespace orvek::testserver
