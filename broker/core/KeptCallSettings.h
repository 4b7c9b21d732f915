#pragma once
// A broker's call settings kept aside while the broker makes calls of its own (the sign-on
// sequence, the keep-alive), and put back afterwards: when Restore is called, else when the
// object goes, on every way out.

#include "broker/params/Params.h"

#include <string>

namespace orvek {

class TOrvekLogin;
class TRPCBroker;

class KeptCallSettings {
public:
    enum class Scope {
        // The procedure, its version, the parameters and ClearParameters.
        Call,
        // Those, ClearResults, KernelLogIn and the login as well; the sign-on's replies do not
        // stay in Results.
        SignOn,
    };

    KeptCallSettings(TRPCBroker& broker, Scope scope);
    ~KeptCallSettings();
    KeptCallSettings(const KeptCallSettings&) = delete;
    KeptCallSettings& operator=(const KeptCallSettings&) = delete;

    // Puts the settings back now; nothing of the broker is touched afterwards, so the broker may
    // then be deleted.
    void Restore();

private:
    TRPCBroker& broker_;
    Scope scope_;
    bool restored_ = false;
    TParams param_;
    std::string procedure_;
    std::string version_;
    bool clearParameters_;
    bool clearResults_;
    bool kernelLogIn_;
    TOrvekLogin* logIn_;
};

} // namespace orvek
