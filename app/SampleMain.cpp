// Writes the sample invoice to standard output (for the demo and for trying the program).

#include "app/SampleInvoice.h"

#include <cstdio>

int main() {
    const std::string text = orvek::app::SampleInvoiceText();
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
