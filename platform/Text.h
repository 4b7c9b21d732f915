#pragma once
// Byte-wise text helpers for Windows-1252 texts. Case changes and case-insensitive comparison
// work one byte at a time, so a text never changes its length.

#include <string>
#include <string_view>

namespace orvek {

char UpperChar(char c);
char LowerChar(char c);
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
// <0, 0, >0 like strcmp, comparing the upper-cased bytes.
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);

// Windows-1252 <-> UTF-8, for the widget boundary and for files meant for people. Bytes that the
// code page leaves undefined map to the C1 control characters of the same value, so every byte
// survives a round trip.
std::string Cp1252ToUtf8(std::string_view text);
// Characters outside the code page become '?'.
std::string Utf8ToCp1252(std::string_view text);

} // namespace orvek
