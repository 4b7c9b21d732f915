#pragma once
// The program's version resource. Linux executables carry none, so the program embeds one of
// its own as a Qt resource (kVersionResource), laid out as the about box reads a version resource:
// a translation table whose first entry is a 32-bit value (language in the low 16 bits, code page
// in the high 16 bits), and string tables keyed by language and code page as eight upper-case
// hexadecimal digits ("040904E4"), each holding "FileVersion" and "ProductName".
//
//   {"VarFileInfo": {"Translation": ["04E40409"]},
//    "StringFileInfo": {"040904E4": {"FileVersion": "1.0.0", "ProductName": "..."}}}

#include <QByteArray>
#include <QString>
#include <string>

namespace orvek::app {

inline constexpr const char* kVersionResource = ":/orvek/VERSIONINFO";

inline constexpr const char* kVersionNotInFile = "Not in File";
inline constexpr const char* kProductNotInFile = "Not Identified In File";

struct VersionStrings {
    std::string version;
    std::string product;
};

// The string table's key for a translation entry: "040904E4" for 0x04E40409.
QString StringTableKey(quint32 translation);

// The two texts of a version resource. Without one (no bytes) both are the "not in file" texts;
// a resource that lacks the translation entry, its string table or one of the texts gives the
// "not in file" text for what is missing, so the box never shows an empty line.
VersionStrings ParseVersionResource(const QByteArray& resource);

// The size of the embedded version resource (0 when the program has none) and its bytes.
qint64 EmbeddedVersionSize();
QByteArray EmbeddedVersionResource();

} // namespace orvek::app
