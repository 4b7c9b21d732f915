#pragma once
// The four routines through which all settings are read and written. Each call opens the key and
// does its one job; the hives are read from the process's parsed copy (platform/Hive.h). Values are
// text values (REG_SZ); an expandable text (REG_EXPAND_SZ) is read as stored, without expanding
// anything.

#include "platform/TextList.h"

#include <memory>
#include <string>
#include <vector>

namespace orvek {

namespace hive {
class Hive;
struct Key;
} // namespace hive

// The root keys. Each lives in its own hive file (see platform/Hive.h for where).
enum HKEY {
    HKEY_LOCAL_MACHINE,
    HKEY_CURRENT_USER,
};

// The value's text, up to its first zero byte; empty when the key or the value does not exist or
// the value holds no data. Opens the key for reading only. A value of another type raises
// ERegistryError "Invalid data type for '<name>'".
std::string RegistryRead(HKEY root, const std::string& keyPath, const std::string& name);

// Stores the text as a REG_SZ value, creating the key and any missing keys on its path. Does
// nothing when the key cannot be opened for writing (a hive the user may not write); raises
// ERegistryError "Failed to set data for '<name>'" when the key opens but the write is refused.
void RegistryWrite(HKEY root, const std::string& keyPath, const std::string& name,
                   const std::string& value);

// RegistryRead; a missing or empty value is replaced by the default, which is written back. The
// default is returned even when the hive was not writable.
std::string RegistryReadDefault(HKEY root, const std::string& keyPath, const std::string& name,
                                const std::string& defaultValue);

// RegistryReadDefault of a setting that holds a number, as StrToInt reads it. A text that is not
// one raises ESettingError: the conversion's message, and a line naming the value, its key and
// the hive file, so that the one who keeps the file knows what to mend.
int RegistryReadInteger(HKEY root, const std::string& keyPath, const std::string& name,
                        const std::string& defaultValue);

// Several values of one key, each read as RegistryReadDefault or RegistryReadInteger reads it,
// with one look at the hive for all of them (a caller that reads a few settings on a path that
// runs often: every broker's construction). A default written back makes the next read look at
// the hive again. It keeps a reference to the key's path, which must outlive it.
class RegistryKeyReader {
public:
    RegistryKeyReader(HKEY root, const std::string& keyPath);
    RegistryKeyReader(HKEY root, std::string&& keyPath) = delete; // a temporary would dangle
    ~RegistryKeyReader();
    RegistryKeyReader(const RegistryKeyReader&) = delete;
    RegistryKeyReader& operator=(const RegistryKeyReader&) = delete;

    std::string ReadDefault(const std::string& name, const std::string& defaultValue);
    int ReadInteger(const std::string& name, const std::string& defaultValue);

private:
    const hive::Key* Key();

    HKEY root_;
    const std::string& keyPath_;
    std::shared_ptr<const hive::Hive> hive_;
    const hive::Key* key_ = nullptr;
};

// A number read from one piece of a setting's text, as StrToInt reads it; a piece that is not
// one raises ESettingError as RegistryReadInteger does, naming the whole value.
int SettingPieceNumber(HKEY root, const std::string& keyPath, const std::string& name,
                       const std::string& text, const std::string& piece);

// The process's copy of the root's hive, which reads outside a RegistryWriteBatch look at. Our
// own writes, and another program's change once it is noticed, put another copy in its place: a
// caller that is handed the same copy again may keep using what it read from it.
std::shared_ptr<const hive::Hive> RegistryCopy(HKEY root);

// Fills the list with the key's value names in stored order and stored case (the unnamed value
// as ""); the list is emptied first and stays empty when the key does not exist.
void RegistryValueNames(HKEY root, const std::string& keyPath, TextList& names);

// While one lives, RegistryWrite keeps what it writes (and RegistryRead sees it) instead of
// rewriting the hive file each time: Commit stores every kept value in one rewrite per hive, so
// that the defaults a first start writes cost one write, not one each. A batch that is destroyed
// without Commit (an error left the scope) still stores what it kept, raising nothing.
class RegistryWriteBatch {
public:
    RegistryWriteBatch();
    ~RegistryWriteBatch();
    RegistryWriteBatch(const RegistryWriteBatch&) = delete;
    RegistryWriteBatch& operator=(const RegistryWriteBatch&) = delete;

    // Raises ERegistryError "Failed to set data for '<name>'" (the first value kept) when a hive
    // opens for writing but refuses the change.
    void Commit();

    // The latest value this batch keeps under the name, or nullptr.
    const std::string* Find(HKEY root, const std::string& keyPath, const std::string& name) const;
    // The batch that was live on this thread when this one began.
    const RegistryWriteBatch* Outer() const { return outer_; }

private:
    struct Pending {
        HKEY root;
        std::string keyPath;
        std::string name;
        std::string value;
    };
    friend void RegistryWrite(HKEY, const std::string&, const std::string&, const std::string&);

    RegistryWriteBatch* outer_;
    std::vector<Pending> pending_;
};

} // namespace orvek
