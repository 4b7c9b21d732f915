#pragma once
// The sample invoice: 24 segments of an X12 810 invoice with neutral values. Written with CR LF
// after every line it is 813 bytes long, so its integrity value is "349".

#include "platform/TextList.h"

namespace orvek::app {

const TextList& SampleInvoiceLines();
// The lines, each followed by CR LF.
std::string SampleInvoiceText();

} // namespace orvek::app
