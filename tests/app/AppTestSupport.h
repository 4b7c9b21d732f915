#pragma once
// A temporary drive C: for the main window's tests, and what the window shows. (Each test has
// hive files of its own: see TestIsolation.cpp.)

#include "app/MainForm.h"
#include "tests/support/TempDir.h"

#include <QStringList>
#include <memory>
#include <string>

namespace orvek::test {

class TempDrive {
public:
    TempDrive() : env_("ORVEK_DRIVES", "C=" + dir_.Path()) {}
    const TempDir& Dir() const { return dir_; }
    std::string Put(const std::string& name, const std::string& bytes) const {
        return dir_.Write(name, bytes);
    }
    bool Has(const std::string& name) const { return FileExists(dir_.File(name)); }

private:
    TempDir dir_;
    ScopedEnv env_;
};

inline QStringList Lines(std::initializer_list<const char*> lines) {
    QStringList out;
    for (const char* l : lines)
        out << QString::fromLatin1(l);
    return out;
}

} // namespace orvek::test
