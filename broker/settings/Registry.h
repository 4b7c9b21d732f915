#pragma once
// The four routines through which all settings are read and written. Each call opens the key,
// does its one job and closes it again; nothing is kept between calls. Values are text values
// (REG_SZ); an expandable text (REG_EXPAND_SZ) is read as stored, without expanding anything.

#include "platform/TextList.h"

#include <string>

namespace orvek {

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

// Fills the list with the key's value names in stored order and stored case (the unnamed value
// as ""); the list is emptied first and stays empty when the key does not exist.
void RegistryValueNames(HKEY root, const std::string& keyPath, TextList& names);

} // namespace orvek
