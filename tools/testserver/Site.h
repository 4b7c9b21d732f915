#pragma once
// The site that the stand-in server plays: its set-up values, texts and users. Read from a site
// file (format in README.md) or built in code by tests.

#include <string>
#include <vector>

namespace orvek::testserver {

struct SiteUser {
    std::string Key; // the name of the [user ...] section
    std::string AccessCode;
    std::string VerifyCode;
    std::string Number = "1"; // user number, line 0 of a good "KQN AV CODE"
    std::string Name;
    std::string StandardName;
    std::string Title;
    std::string Service;
    std::string Language;
    std::string Timeout = "300";
    bool VerifyExpired = false;
    // Not empty: the server refuses this user's sign-on with this reason.
    std::string RefusedReason;
    // Shown after a completed sign-on.
    std::vector<std::string> Messages;
    // Division lines as sent: ien^name^number^default ("1" marks the default).
    std::vector<std::string> Divisions;
    // Application contexts the user may create.
    std::vector<std::string> Contexts;
    bool MayUpload = false;
    // Application handles that sign this user on in place of the codes.
    std::vector<std::string> AppHandles;
    // Single sign-on tokens ("KQNT SIGNON SETUP") that sign this user on.
    std::vector<std::string> Tokens;
    // Tokens that "KQNT TOKEN" accepts for mapping a workstation account to this user.
    std::vector<std::string> MappingTokens;
};

struct Site {
    std::string ServerName = "ORVEK-TEST";
    std::string Volume = "ROU";
    std::string Uci = "ORV";
    std::string Device = "9200";
    // Line 5 of "KQN SIGNON SETUP": "0" codes needed, "1" signed on without codes (as
    // AutoUser), "-1" single sign-on offered.
    std::string SignonState = "0";
    std::string AutoUser;
    std::vector<std::string> Proxies;
    // Line 0 of "HVN GET BROKER INFO".
    std::string KeepAlive = "90";
    std::vector<std::string> IntroLines;
    std::string VerifyHelp = "Enter a code of 8 to 20 characters with letters and digits.";
    int VerifyMinLength = 8;
    int VerifyMaxLength = 20;
    bool VerifyNeedsDigit = true;
    bool VerifyNeedsLetter = true;
    bool VerifyNeedsPunctuation = false;
    std::vector<SiteUser> Users;

    SiteUser* FindUser(const std::string& key);
    const SiteUser* FindUser(const std::string& key) const;
};

// Parses a site file's text (UTF-8; texts go on the wire in Windows-1252). Throws
// std::runtime_error naming `origin` and the line for anything it cannot read.
Site ParseSite(const std::string& text, const std::string& origin);
Site LoadSite(const std::string& path);

} // namespace orvek::testserver
