#pragma once
// The question before an invoice goes a second time: the history holds an upload of the same
// purchase-order number and CRC-32 that reached the server whole.

#include <string>

class QWidget;

namespace orvek::app {

struct UploadAttempt;

// "This invoice (purchase order …) was transferred to … on …. Send it again?"
std::string SecondUploadQuestion(const UploadAttempt& previous);

// Asks it in a box owned by the topmost of our windows (`parent` when none is up), No the
// default; true for Yes.
bool AskSendAgain(QWidget* parent, const UploadAttempt& previous);

} // namespace orvek::app
