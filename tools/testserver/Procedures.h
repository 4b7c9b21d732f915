#pragma once
// The remote procedures the stand-in server answers, and what one link's job remembers between
// calls: who signed on, the application context, a pending single sign-on.

#include "tools/testserver/Site.h"
#include "tools/testserver/UploadPattern.h"
#include "tools/testserver/UploadStore.h"
#include "tools/testserver/WireParser.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvek::testserver {

// The server's refusals (first segment of the reply).
inline constexpr const char* kNotSignedOnText = "You are not signed on.";
inline constexpr const char* kNoContextText = "Application context has not been created!";
inline constexpr const char* kUploadNotAllowedText = "You may not upload invoices.";
inline constexpr const char* kUploadContext = "ZRM GUI UPLOAD";

struct Answer {
    std::string FirstSegment;
    std::string SecondSegment;
    std::string Data;
};

// An M error: the client raises it with the text as its message.
Answer MError(const std::string& text);

// The version and the parameters (none, one literal, one list) that a procedure the server
// knows must come with; a departure is added to violations.
void CheckProcedureCall(const WireMessage& call, std::vector<std::string>& violations);

// Lines as the server sends them: one line alone as it stands, several each closed by CR LF.
std::string JoinLines(const std::vector<std::string>& lines);

class ProcedureSession {
public:
    // The site is shared by all links and guarded by siteMutex.
    ProcedureSession(Site& site, std::mutex& siteMutex, UploadStore& uploads);

    // Answers one call. Problems with what the client sent are added to violations; the caller
    // then answers with an M error instead.
    Answer Call(const WireMessage& call, std::vector<std::string>& violations);

    bool SignedOn() const { return signedOn_; }
    // The upload that the last call processed, once.
    std::optional<StoredUpload> TakeProcessed();
    // Notes for the log from the last call (lines dropped by a new upload, say), once.
    std::vector<std::string> TakeNotes();
    const std::string& UserKey() const { return userKey_; }
    const std::string& Context() const { return context_; }

private:
    const SiteUser* User() const;
    SiteUser* User();
    // Parameter 0 as a literal; nothing added to violations when it is one.
    bool Literal(const WireMessage& call, std::string& value, std::vector<std::string>& violations);

    Answer SignonSetup();
    Answer AvCode(const WireMessage& call, std::vector<std::string>& violations);
    Answer UserInfo();
    Answer DivisionGet();
    Answer DivisionSet(const WireMessage& call, std::vector<std::string>& violations);
    Answer ChangeVerifyCode(const WireMessage& call, std::vector<std::string>& violations);
    Answer CreateContext(const WireMessage& call, std::vector<std::string>& violations);
    Answer TokenSetup(const WireMessage& call, std::vector<std::string>& violations);
    Answer TokenDetails();
    Answer MapToken(const WireMessage& call, std::vector<std::string>& violations);
    // Lets the site go once it has read what it needs of it.
    Answer Upload(const WireMessage& call, std::vector<std::string>& violations,
                  std::unique_lock<std::mutex>& site);

    Site& site_;
    std::mutex& siteMutex_;
    UploadStore& uploads_;
    // A user whose codes were accepted (perhaps with an expired verify code).
    std::string userKey_;
    bool signedOn_ = false;
    std::string context_;
    std::string division_;
    std::string tokenUser_;
    UploadPattern pattern_;
    std::optional<StoredUpload> lastProcessed_;
    std::vector<std::string> notes_;
};

} // namespace orvek::testserver
