#pragma once
// The stand-in server for the upload tests, with a user who may upload and one who may not, and
// readings of what it received.

#include "tests/app/AppTestSupport.h"
#include "tests/support/ModalDriver.h"
#include "tools/testserver/TestServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvek::test {

inline constexpr char kUploaderCodes[] = "UPLOAD01;UPLOAD02";
inline constexpr char kViewerCodes[] = "VIEWER01;VIEWER02";

testserver::Site UploadSite();

// An invoice of n lines of the usual shape, each ended by CR LF.
std::string InvoiceOf(int lines);

// One "ZRM UPLOAD" call as the server read it.
struct UploadCall {
    bool contextStepBefore = false; // "HVN CREATE CONTEXT" came just before it
    std::vector<std::pair<std::string, std::string>> entries; // empty values as ""
};

class UploadServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The "ZRM UPLOAD" calls after the sign-on, in order.
    std::vector<UploadCall> UploadCalls() const;

    TempDrive drive;
    testserver::TestServer server{UploadSite()};
};

// The main window on an empty drive C:, its broker signing on with the uploader's codes, and a
// server list that holds the stand-in server.
class UploadFormTest : public UploadServerTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Arms the answer to the Connect To dialog: the first entry confirmed, or cancelled.
    static ModalPoll AnswerConnectTo(bool confirm);
    // Runs the Upload item on a file of drive C:, as a check that passes does; an error that
    // leaves it goes to the general error report.
    void Upload(const std::string& name);
    // The message boxes shown, as "text" lines.
    static std::vector<std::string> Boxes();

    std::unique_ptr<app::TForm1> form;
};

} // namespace orvek::test
