#pragma once
// A temporary drive C: and hive files of its own for each of the main window's tests, and what
// the window shows.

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
    std::string HklmPath() const { return hives_.File("HKEY_LOCAL_MACHINE.reg"); }

private:
    TempDir dir_;
    ScopedEnv env_;
    // The settings start from nothing in every test, and no test leaves any behind.
    TempDir hives_;
    ScopedEnv hklm_{"ORVEK_HKLM", hives_.File("HKEY_LOCAL_MACHINE.reg")};
    ScopedEnv hkcu_{"ORVEK_HKCU", hives_.File("HKEY_CURRENT_USER.reg")};
};

inline QStringList Lines(std::initializer_list<const char*> lines) {
    QStringList out;
    for (const char* l : lines)
        out << QString::fromLatin1(l);
    return out;
}

} // namespace orvek::test
