#include "broker/settings/Registry.h"

#include "platform/Errors.h"
#include "platform/Hive.h"

namespace orvek {

namespace {

hive::Root HiveOf(HKEY root) {
    return root == HKEY_CURRENT_USER ? hive::Root::CurrentUser : hive::Root::LocalMachine;
}

} // namespace

std::string RegistryRead(HKEY root, const std::string& keyPath, const std::string& name) {
    const auto h = hive::Load(HiveOf(root));
    const hive::Key* key = h->FindKey(keyPath);
    if (!key)
        return {};
    const hive::Value* value = key->Find(name);
    if (!value || value->data.empty())
        return {};
    if (value->type != hive::REG_SZ && value->type != hive::REG_EXPAND_SZ)
        throw ERegistryError("Invalid data type for '" + name + "'");
    return value->data.substr(0, value->data.find('\0'));
}

void RegistryWrite(HKEY root, const std::string& keyPath, const std::string& name,
                   const std::string& value) {
    if (!hive::ValidKeyPath(keyPath))
        return; // such a key cannot be created: nothing to do, as for any key that will not open
    const auto result = hive::Update(HiveOf(root), [&](hive::Hive& h) {
        if (!hive::ValidValueName(name))
            return false;
        h.CreateKey(keyPath).Set(name, hive::REG_SZ, value + '\0');
        return true;
    });
    if (result == hive::WriteResult::Failed)
        throw ERegistryError("Failed to set data for '" + name + "'");
}

std::string RegistryReadDefault(HKEY root, const std::string& keyPath, const std::string& name,
                                const std::string& defaultValue) {
    std::string value = RegistryRead(root, keyPath, name);
    if (!value.empty())
        return value;
    RegistryWrite(root, keyPath, name, defaultValue);
    return defaultValue;
}

void RegistryValueNames(HKEY root, const std::string& keyPath, TextList& names) {
    names.Clear();
    const auto h = hive::Load(HiveOf(root));
    if (const hive::Key* key = h->FindKey(keyPath))
        for (const auto& v : key->values)
            names.Add(v.name);
}

} // namespace orvek
