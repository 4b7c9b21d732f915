#pragma once
// What assistive tools read of ListBox1: a list whose items are its rows, each named by its line.
// Rows are described only when a tool asks for them.

namespace orvek::app {

// Registers the description of InvoiceLinesView with Qt's accessibility, once per process.
void InstallInvoiceLinesAccessible();

} // namespace orvek::app
