// The stand-in server's site file. Whatever the text, it is refused with std::runtime_error
// naming the file, or read into a site; the site written back as a site file (every key, every
// text quoted and in UTF-8) reads as the same site, so writing that again gives the same text.

#include "platform/Text.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tools/testserver/Site.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using orvek::testserver::Site;
using orvek::testserver::SiteUser;
constexpr orvek::fuzz::Checker Check{"site file"};

// Builds the text by appending, so the order of the calls is the order of the lines, and a key
// belongs to the section written last before it.
class Writer {
public:
    void Text(const char* key, const std::string& value) {
        out_ += std::string(key) + " = \"" + orvek::Cp1252ToUtf8(value) + "\"\n";
    }
    // Repeats the key once per value, in list order: {"a", "b"} under "proxy" gives two proxy
    // lines. An empty list writes no line at all and must read back as empty.
    void Texts(const char* key, const std::vector<std::string>& values) {
        for (const std::string& value : values)
            Text(key, value);
    }
    void Number(const char* key, int value) {
        out_ += std::string(key) + " = " + std::to_string(value) + "\n";
    }
    void Flag(const char* key, bool value) {
        out_ += std::string(key) + (value ? " = yes\n" : " = no\n");
    }
    void Section(const std::string& name) { out_ += "[" + name + "]\n"; }
    const std::string& Result() const { return out_; }

private:
    std::string out_;
};

// Single values are written even when empty, so the second read takes them from the text and not
// from a default. A field added to Site or SiteUser must be added here too: left out, it would be
// missing from both texts and its loss would go unnoticed.
std::string Write(const Site& s) {
    Writer w;
    w.Section("site");
    w.Text("server-name", s.ServerName);
    w.Text("volume", s.Volume);
    w.Text("uci", s.Uci);
    w.Text("device", s.Device);
    w.Text("signon-state", s.SignonState);
    w.Text("auto-user", s.AutoUser);
    w.Texts("proxy", s.Proxies);
    w.Text("keep-alive", s.KeepAlive);
    w.Texts("intro", s.IntroLines);
    w.Text("verify-help", s.VerifyHelp);
    w.Number("verify-min-length", s.VerifyMinLength);
    w.Number("verify-max-length", s.VerifyMaxLength);
    w.Flag("verify-needs-digit", s.VerifyNeedsDigit);
    w.Flag("verify-needs-letter", s.VerifyNeedsLetter);
    w.Flag("verify-needs-punctuation", s.VerifyNeedsPunctuation);
    for (const SiteUser& u : s.Users) {
        w.Section("user " + u.Key);
        w.Text("access", u.AccessCode);
        w.Text("verify", u.VerifyCode);
        w.Text("number", u.Number);
        w.Text("name", u.Name);
        w.Text("standard-name", u.StandardName);
        w.Text("title", u.Title);
        w.Text("service", u.Service);
        w.Text("language", u.Language);
        w.Text("timeout", u.Timeout);
        w.Flag("verify-expired", u.VerifyExpired);
        w.Text("refused", u.RefusedReason);
        w.Texts("message", u.Messages);
        w.Texts("division", u.Divisions);
        w.Texts("context", u.Contexts);
        w.Flag("upload", u.MayUpload);
        w.Texts("app-handle", u.AppHandles);
        w.Texts("token", u.Tokens);
        w.Texts("mapping-token", u.MappingTokens);
    }
    return w.Result();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The size is passed because the input has no closing zero byte and may hold zero bytes of its
    // own.
    const std::string text(reinterpret_cast<const char*>(data), size);
    Site site;
    try {
        site = orvek::testserver::ParseSite(text, "fuzz.ini");
    } catch (const std::runtime_error& e) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. An exception of another type is not caught and ends the run as a crash.
        Check(std::string(e.what()).rfind("fuzz.ini:", 0) == 0,
              "refused without the file name:", e.what());
        return 0;
    }
    // The loop must use references, since addresses are compared. Of two users with one key,
    // FindUser can return only one, so the other fails here.
    for (const SiteUser& u : site.Users)
        Check(!u.Key.empty() && site.FindUser(u.Key) == &u,
              "a user key is empty or taken twice:", u.Key);
    Check(site.AutoUser.empty() || site.FindUser(site.AutoUser) != nullptr,
          "the auto-user has no section:", site.AutoUser);

    const std::string written = Write(site);
    Site again;
    try {
        again = orvek::testserver::ParseSite(written, "written.ini");
    } catch (const std::runtime_error& e) {
        Check(false, "the written site is refused:", e.what());
    }
    // Comparing the two written texts needs no equality on Site. The input itself would not do, as
    // it may leave out keys or quotes that Write puts in.
    Check(Write(again) == written, "the written site reads otherwise:", written);
    return 0;
}
