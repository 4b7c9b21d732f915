#include "broker/settings/Registry.h"

#include "platform/Errors.h"
#include "platform/Hive.h"
#include "platform/Text.h"

#include <iterator>
#include <optional>

namespace orvek {

namespace {

hive::Root HiveOf(HKEY root) {
    return root == HKEY_CURRENT_USER ? hive::Root::CurrentUser : hive::Root::LocalMachine;
}

// Settings are read and written on the user-interface thread; a batch belongs to its thread.
thread_local RegistryWriteBatch* t_batch = nullptr;

// Stores the values in one rewrite of the root's hive; the name of the first value that could
// not be stored, when the hive opened but refused the change.
template <class Values> std::optional<std::string> StoreAll(HKEY root, const Values& values) {
    const std::string* refused = nullptr;
    const auto result = hive::Update(HiveOf(root), [&](hive::Hive& h) {
        for (const auto& v : values) {
            if (!hive::ValidValueName(v.name)) {
                refused = &v.name;
                return false;
            }
            h.CreateKey(v.keyPath).Set(v.name, hive::REG_SZ, v.value + '\0');
        }
        return true;
    });
    if (result != hive::WriteResult::Failed)
        return std::nullopt;
    return refused ? *refused : std::begin(values)->name;
}

// A value kept by a live RegistryWriteBatch of this thread, the latest first.
const std::string* Kept(HKEY root, const std::string& keyPath, const std::string& name) {
    for (const RegistryWriteBatch* b = t_batch; b != nullptr; b = b->Outer())
        if (const std::string* value = b->Find(root, keyPath, name))
            return value;
    return nullptr;
}

std::string UpToZero(const std::string& text) {
    const std::size_t end = text.find('\0');
    return end == std::string::npos ? text : text.substr(0, end);
}

// RegistryRead of a key already looked up (nullptr: the key does not exist).
std::string ValueText(const hive::Key* key, const std::string& name) {
    if (!key)
        return {};
    const hive::Value* value = key->Find(name);
    if (!value || value->data.empty())
        return {};
    if (value->type != hive::REG_SZ && value->type != hive::REG_EXPAND_SZ)
        throw ERegistryError("Invalid data type for '" + name + "'");
    return UpToZero(value->data);
}

} // namespace

std::string RegistryRead(HKEY root, const std::string& keyPath, const std::string& name) {
    if (const std::string* kept = Kept(root, keyPath, name))
        return UpToZero(*kept);
    const auto h = hive::Load(HiveOf(root));
    return ValueText(h->FindKey(keyPath), name);
}

void RegistryWrite(HKEY root, const std::string& keyPath, const std::string& name,
                   const std::string& value) {
    if (!hive::ValidKeyPath(keyPath))
        return; // such a key cannot be created: nothing to do, as for any key that will not open
    if (t_batch != nullptr) {
        t_batch->pending_.push_back({root, keyPath, name, value});
        return;
    }
    const RegistryWriteBatch::Pending one[] = {{root, keyPath, name, value}};
    if (const auto refused = StoreAll(root, one))
        throw ERegistryError("Failed to set data for '" + *refused + "'");
}

std::string RegistryReadDefault(HKEY root, const std::string& keyPath, const std::string& name,
                                const std::string& defaultValue) {
    return RegistryKeyReader(root, keyPath).ReadDefault(name, defaultValue);
}

namespace {

// The number in `piece` (the whole text, or a piece of it); otherwise ESettingError naming the
// setting, its key and its file.
int SettingNumber(HKEY root, const std::string& keyPath, const std::string& name,
                  const std::string& text, const std::string* piece) {
    try {
        return StrToInt(piece != nullptr ? *piece : text);
    } catch (const EConvertError& e) {
        const hive::Root where = HiveOf(root);
        throw ESettingError(
            e.what(), "The setting " + hive::QuotedText(name) + "=" + hive::QuotedText(text) +
                          " in [" + hive::RootName(where) + "\\" + keyPath + "] of the file " +
                          hive::FilePath(where) +
                          (piece != nullptr
                               ? " holds " + hive::QuotedText(*piece) + " where a number is wanted."
                               : std::string(" is not a number.")));
    }
}

} // namespace

int RegistryReadInteger(HKEY root, const std::string& keyPath, const std::string& name,
                        const std::string& defaultValue) {
    return RegistryKeyReader(root, keyPath).ReadInteger(name, defaultValue);
}

RegistryKeyReader::RegistryKeyReader(HKEY root, const std::string& keyPath)
    : root_(root), keyPath_(keyPath) {}

RegistryKeyReader::~RegistryKeyReader() = default;

const hive::Key* RegistryKeyReader::Key() {
    if (!hive_) {
        hive_ = hive::Load(HiveOf(root_));
        key_ = hive_->FindKey(keyPath_);
    }
    return key_;
}

std::string RegistryKeyReader::ReadDefault(const std::string& name,
                                           const std::string& defaultValue) {
    const std::string* kept = Kept(root_, keyPath_, name);
    std::string value = kept ? UpToZero(*kept) : ValueText(Key(), name);
    if (!value.empty())
        return value;
    // A stored empty text that is the default already: writing it again changes nothing but
    // would touch the administrator's file.
    if (defaultValue.empty() && (kept || (Key() && Key()->Find(name))))
        return value;
    RegistryWrite(root_, keyPath_, name, defaultValue);
    hive_.reset(); // the hive may have changed
    key_ = nullptr;
    return defaultValue;
}

int RegistryKeyReader::ReadInteger(const std::string& name, const std::string& defaultValue) {
    return SettingNumber(root_, keyPath_, name, ReadDefault(name, defaultValue), nullptr);
}

int SettingPieceNumber(HKEY root, const std::string& keyPath, const std::string& name,
                       const std::string& text, const std::string& piece) {
    return SettingNumber(root, keyPath, name, text, &piece);
}

std::shared_ptr<const hive::Hive> RegistryCopy(HKEY root) {
    return hive::Load(HiveOf(root));
}

void RegistryValueNames(HKEY root, const std::string& keyPath, TextList& names) {
    names.Clear();
    const auto h = hive::Load(HiveOf(root));
    if (const hive::Key* key = h->FindKey(keyPath))
        for (const auto& v : key->values)
            names.Add(v.name);
}

RegistryWriteBatch::RegistryWriteBatch() : outer_(t_batch) {
    t_batch = this;
}

RegistryWriteBatch::~RegistryWriteBatch() {
    try {
        Commit();
    } catch (const std::exception&) {
        // Left by an error already on its way; that error is the one to report.
    }
    t_batch = outer_;
}

const std::string* RegistryWriteBatch::Find(HKEY root, const std::string& keyPath,
                                            const std::string& name) const {
    for (auto it = pending_.rbegin(); it != pending_.rend(); ++it)
        if (it->root == root && SameText(it->keyPath, keyPath) && SameText(it->name, name))
            return &it->value;
    return nullptr;
}

void RegistryWriteBatch::Commit() {
    if (pending_.empty())
        return;
    std::vector<Pending> pending;
    pending.swap(pending_);
    std::optional<std::string> refused;
    for (const HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        std::vector<Pending> values;
        for (const Pending& p : pending)
            if (p.root == root)
                values.push_back(p);
        if (values.empty())
            continue;
        if (auto r = StoreAll(root, values); r && !refused)
            refused = std::move(r);
    }
    if (refused)
        throw ERegistryError("Failed to set data for '" + *refused + "'");
}

} // namespace orvek
