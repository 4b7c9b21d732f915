#pragma once
// The stand-in server's site for a test, built in code: the well-known users that most tests
// sign on with, and any other user or setting a test needs.
//
//   testserver::TestServer server(SiteBuilder().Ann().Multi().Build());
//   SiteBuilder().User("BENCH", "BENCH001;BENCH002").Build();
//   SiteBuilder().Ann([](testserver::SiteUser& ann) { ann.Messages = {"Hello"}; }).Build();

#include "tools/testserver/Site.h"

#include <functional>
#include <string>
#include <vector>

namespace orvek::test {

// Codes ("ACCESS;VERIFY") of the well-known users.
inline constexpr char kAnnCodes[] = "ANN12345;ANNVC123";
inline constexpr char kMultiCodes[] = "MULTI001;MULTI002";
inline constexpr char kExpiredCodes[] = "EXPIRED1;OLDCODE1";
inline constexpr char kLockedCodes[] = "LOCKED01;LOCKED02";

class SiteBuilder {
public:
    using Shape = std::function<void(testserver::SiteUser&)>;

    // A user with the codes "ACCESS;VERIFY" who may create the "ZRM GUI UPLOAD" context and
    // upload; `shape` changes whatever else the test needs.
    SiteBuilder& User(const std::string& key, const std::string& codes, const Shape& shape = {});

    // Ann: number 42, "ANN,PHARMACIST" ("Ann Pharmacist"), title PHARMACIST, service PHARMACY.
    SiteBuilder& Ann(const Shape& shape = {});
    // Multi (43): Ann's details with three divisions, 500 MAIN (default), 10 EAST, 9 WEST
    // (default).
    SiteBuilder& Multi(const Shape& shape = {});
    // Expired (44): Ann's details; the verify code has expired.
    SiteBuilder& Expired(const Shape& shape = {});
    // Locked (45): Ann's details; the sign-on is refused with "This account is locked.".
    SiteBuilder& Locked(const Shape& shape = {});
    // Ann, Multi, Expired and Locked.
    SiteBuilder& WellKnownUsers();

    SiteBuilder& Intro(std::vector<std::string> lines);
    // Anything else of the site.
    SiteBuilder& Edit(const std::function<void(testserver::Site&)>& edit);

    testserver::Site Build() const { return site_; }

private:
    void Add(testserver::SiteUser user, const Shape& shape);

    testserver::Site site_;
};

} // namespace orvek::test
