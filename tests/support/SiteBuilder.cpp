/*
 * Builds a test server's site in memory through chained calls. Each user call fills a SiteUser
 * with defaults and hands it to Add, which lets the caller's shape change it before it joins the
 * site. Users keep the order of the calls, and a repeated key is not checked for.
 */
#include "tests/support/SiteBuilder.h"

#include <utility>

namespace orvek::test {

namespace {

testserver::SiteUser WithCodes(const std::string& key, const std::string& codes) {
    testserver::SiteUser user;
    user.Key = key;
    // "ANN12345;ANNVC123" splits at index 8 into the two codes. Without a semicolon the whole text
    // is the access code and the verify code is empty.
    const auto semicolon = codes.find(';');
    user.AccessCode = codes.substr(0, semicolon);
    user.VerifyCode = semicolon == std::string::npos ? "" : codes.substr(semicolon + 1);
    user.Contexts = {"ZRM GUI UPLOAD"};
    user.MayUpload = true;
    return user;
}

testserver::SiteUser LikeAnn(const std::string& key, const std::string& codes,
                             const std::string& number) {
    testserver::SiteUser user = WithCodes(key, codes);
    user.Number = number;
    user.Name = "ANN,PHARMACIST";
    user.StandardName = "Ann Pharmacist";
    user.Title = "PHARMACIST";
    user.Service = "PHARMACY";
    user.Language = "EN";
    return user;
}

} // namespace

void SiteBuilder::Add(testserver::SiteUser user, const Shape& shape) {
    // An empty std::function would throw if called. The shape runs after all defaults are set, so
    // its changes win.
    if (shape)
        shape(user);
    site_.Users.push_back(std::move(user));
}

SiteBuilder& SiteBuilder::User(const std::string& key, const std::string& codes,
                               const Shape& shape) {
    Add(WithCodes(key, codes), shape);
    return *this;
}

SiteBuilder& SiteBuilder::Ann(const Shape& shape) {
    Add(LikeAnn("ANN", kAnnCodes, "42"), shape);
    return *this;
}

SiteBuilder& SiteBuilder::Multi(const Shape& shape) {
    testserver::SiteUser multi = LikeAnn("MULTI", kMultiCodes, "43");
    multi.Name = "MULTI,DIVISION";
    // The last piece is 1 for the defaults, here 500 and 9.
    multi.Divisions = {"1^MAIN^500^1", "2^EAST^10^0", "3^WEST^9^1"};
    Add(std::move(multi), shape);
    return *this;
}

SiteBuilder& SiteBuilder::Expired(const Shape& shape) {
    testserver::SiteUser expired = LikeAnn("EXPIRED", kExpiredCodes, "44");
    expired.VerifyExpired = true;
    Add(std::move(expired), shape);
    return *this;
}

SiteBuilder& SiteBuilder::Locked(const Shape& shape) {
    testserver::SiteUser locked = LikeAnn("LOCKED", kLockedCodes, "45");
    locked.RefusedReason = "This account is locked.";
    Add(std::move(locked), shape);
    return *this;
}

SiteBuilder& SiteBuilder::WellKnownUsers() {
    return Ann().Multi().Expired().Locked();
}

SiteBuilder& SiteBuilder::Intro(std::vector<std::string> lines) {
    // Replaces the lines of an earlier call, while users add up.
    site_.IntroLines = std::move(lines);
    return *this;
}

SiteBuilder& SiteBuilder::Edit(const std::function<void(testserver::Site&)>& edit) {
    // Runs at once, so it sees only the users added before it.
    edit(site_);
    return *this;
}

} // namespace orvek::test
