#pragma once
// The broker's login settings (how a user is signed on without the sign-on window, and what the
// sign-on produced) and the record of the signed-on user.

#include "platform/SecretText.h"
#include "platform/TextList.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace orvek {

class TRPCBroker;

enum TLoginMode : std::uint8_t {
    lmAVCodes = 0,   // sends AccessCode and VerifyCode
    lmAppHandle = 1, // sends AppHandle
    lmNTToken = 2,   // needs the sign-on window; fails at once without it
};

// Login settings. Mode, Division and PromptDivision are stored with the owning component; the
// codes are run-time only and are never stored, written out or shown.
class TOrvekLogin {
public:
    // The owner is not kept.
    explicit TOrvekLogin(TRPCBroker* owner);
    virtual ~TOrvekLogin();
    TOrvekLogin(const TOrvekLogin&) = delete;
    TOrvekLogin& operator=(const TOrvekLogin&) = delete;

    const SecretText& AppHandle() const { return appHandle_; }
    void SetAppHandle(std::string_view value) { appHandle_.Assign(value); }
    const SecretText& AccessCode() const { return accessCode_; }
    void SetAccessCode(std::string_view value) { accessCode_.Assign(value); }
    const SecretText& VerifyCode() const { return verifyCode_; }
    void SetVerifyCode(std::string_view value) { verifyCode_.Assign(value); }
    const std::string& Division() const { return division_; }
    void SetDivision(const std::string& value) { division_ = value; }
    TLoginMode Mode() const { return mode_; }
    void SetMode(TLoginMode value) { mode_ = value; }
    // The division reply kept by the windowless sign-on: the count, then one line a division.
    TextList& DivisionList() { return divisionList_; }
    const TextList& DivisionList() const { return divisionList_; }
    bool HasMultipleDivisions() const { return hasMultipleDivisions_; }
    void SetHasMultipleDivisions(bool value) { hasMultipleDivisions_ = value; }
    const std::string& UserNumber() const { return userNumber_; }
    void SetUserNumber(const std::string& value) { userNumber_ = value; }
    const std::string& FailureText() const { return failureText_; }
    void SetFailureText(const std::string& value) { failureText_ = value; }
    bool PromptDivision() const { return promptDivision_; }
    void SetPromptDivision(bool value) { promptDivision_ = value; }

    // Called by the windowless sign-on when the server asks for codes and none are set; it sets
    // them and returns true, or returns false to fail the sign-on. Codes are then asked for
    // only from a server that needs them.
    std::function<bool(TOrvekLogin& sender)> OnCodesNeeded;
    // Called with the login settings when a sign-on fails, in place of raising.
    std::function<void(TOrvekLogin& sender)> OnFailedSignOn;

    // A failed sign-on: OnFailedSignOn when set, else the broker error 20004 (empty action).
    virtual void SignOnFailed();

private:
    SecretText appHandle_;
    SecretText accessCode_;
    SecretText verifyCode_;
    std::string division_;
    TLoginMode mode_ = lmAVCodes;
    TextList divisionList_;
    bool hasMultipleDivisions_ = false;
    std::string userNumber_;
    std::string failureText_;
    bool promptDivision_ = false;
};

// Details of the signed-on user as the server sent them ("KQN GET USER INFO" lines 0 to 7).
class TOrvekUser {
public:
    TOrvekUser() = default;
    TOrvekUser(const TOrvekUser&) = delete;
    TOrvekUser& operator=(const TOrvekUser&) = delete;

    const std::string& InfoLine0() const { return infoLine0_; }
    void SetInfoLine0(const std::string& value) { infoLine0_ = value; }
    const std::string& InfoLine1() const { return infoLine1_; }
    void SetInfoLine1(const std::string& value) { infoLine1_ = value; }
    const std::string& InfoLine2() const { return infoLine2_; }
    void SetInfoLine2(const std::string& value) { infoLine2_ = value; }
    const std::string& Division() const { return division_; }
    void SetDivision(const std::string& value) { division_ = value; }
    const std::string& InfoLine4() const { return infoLine4_; }
    void SetInfoLine4(const std::string& value) { infoLine4_ = value; }
    const std::string& InfoLine5() const { return infoLine5_; }
    void SetInfoLine5(const std::string& value) { infoLine5_ = value; }
    const std::string& InfoLine6() const { return infoLine6_; }
    void SetInfoLine6(const std::string& value) { infoLine6_ = value; }
    const std::string& InfoLine7() const { return infoLine7_; }
    void SetInfoLine7(const std::string& value) { infoLine7_ = value; }

    // The field filled from reply line i (0 to 7); line 3 is the division.
    void SetLine(int line, const std::string& value);

private:
    std::string infoLine0_;
    std::string infoLine1_;
    std::string infoLine2_;
    std::string division_;
    std::string infoLine4_;
    std::string infoLine5_;
    std::string infoLine6_;
    std::string infoLine7_;
};

} // namespace orvek
