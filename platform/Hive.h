#pragma once
// The registry's stand-in: one hive file per root key, in the registry editor's text export
// format, stored as Windows-1252 bytes with CR LF line ends:
//
//   REGEDIT4
//
//   [HKEY_LOCAL_MACHINE\Software\Orvek\Broker]
//   "Server"="broker.example.org"
//   "BrokerDr"="C:\\Program Files\\Orvek"
//   @="the key's unnamed value"
//   "Retries"=dword:0000000a
//   "Home"=hex(2):25,48,4f,4d,45,25,00
//
// Key and value names compare without regard to case and keep the case they were first written
// with; values keep the order in which they were first written. Lines starting with ';' are
// comments; they stay with the key or value below them when the file is rewritten.
//
// A write takes an exclusive lock (flock on "<hive>.lock" beside the hive) for the whole
// read-change-write, so that concurrent processes never lose each other's changes, and replaces
// the file atomically (temporary file in the same folder, fsync, rename). Readers take no lock:
// they always see one whole version of the file. A hive that cannot be parsed raises
// ERegistryError naming the file and line, for reads and writes alike, and is never overwritten.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::hive {

// Value types, numbered as the hive files' export format numbers them.
constexpr std::uint32_t REG_NONE = 0;
constexpr std::uint32_t REG_SZ = 1;
constexpr std::uint32_t REG_EXPAND_SZ = 2;
constexpr std::uint32_t REG_BINARY = 3;
constexpr std::uint32_t REG_DWORD = 4;
constexpr std::uint32_t REG_MULTI_SZ = 7;

struct Value {
    std::string name; // "" is the key's unnamed value, written "@"
    std::uint32_t type = REG_SZ;
    std::string data; // the stored bytes; a string value includes its terminating zero
    std::vector<std::string> comments; // comment lines just above the value
};

struct Key {
    std::string path; // below the root, e.g. "Software\\Orvek"; "" is the root key itself
    std::vector<Value> values;
    std::vector<std::string> comments; // comment lines just above the key

    const Value* Find(std::string_view name) const;
    // Stores the data under the name. An earlier value of that name is replaced where it stands
    // and keeps the case of its name; a new name goes last. Precondition: ValidValueName(name).
    void Set(std::string_view name, std::uint32_t type, std::string data);
};

// A key path that a hive can hold: components separated by '\', none empty, no CR, LF or zero
// byte. "" (the root key) is valid.
bool ValidKeyPath(std::string_view path);
// A value name that a hive can hold: no CR, LF or zero byte.
bool ValidValueName(std::string_view name);

// A name or text as the hive file writes it: in double quotes, with '\\' and '"' escaped.
std::string QuotedText(std::string_view s);

// The contents of one hive file.
class Hive {
public:
    explicit Hive(std::string rootName) : root_(std::move(rootName)) {}

    // Empty (or blank) bytes give an empty hive. Raises ERegistryError
    // "Registry file '<fileName>', line <n>: <what is wrong>".
    static Hive Parse(std::string_view bytes, std::string rootName, const std::string& fileName);
    std::string Serialize() const;

    const std::string& RootName() const { return root_; }
    const std::vector<Key>& Keys() const { return keys_; }
    const Key* FindKey(std::string_view path) const;
    // The key, created together with every missing key on its path; a new key goes after the
    // last key below its parent. Precondition: ValidKeyPath(path).
    Key& CreateKey(std::string_view path);
    // Makes here what turned `before` into `after`: the keys created and the values set (a hive
    // changes in no other way). A change made to one version of a file, carried onto another.
    void CarryOver(const Hive& before, const Hive& after);

private:
    Key* Lookup(std::string_view path);
    // The stored spelling of a key that is listed or lies above a listed key.
    std::optional<std::string> StoredPath(std::string_view path) const;

    std::string root_;
    std::vector<Key> keys_;
    std::vector<std::string> trailing_; // comment lines after the last entry
};

enum class Root { LocalMachine, CurrentUser };

// "HKEY_LOCAL_MACHINE" or "HKEY_CURRENT_USER".
const char* RootName(Root root);
// $ORVEK_HKLM, default "/etc/orvek/HKEY_LOCAL_MACHINE.reg"; $ORVEK_HKCU, default
// "$XDG_CONFIG_HOME/orvek/HKEY_CURRENT_USER.reg" ("~/.config" when that is unset). Read from the
// environment at every call.
std::string FilePath(Root root);

// The hive in a file. A missing file, or one the user may not read, gives an empty hive (its keys
// cannot be opened). Raises ERegistryError when the file cannot be parsed or read. Each file is
// parsed once and kept in the current context; our own writes (Update) replace the kept hive
// without reading the file back. Whether another program changed the file is asked (one stat) at
// the first read after NoticeChanges, and the file is parsed again only when its inode, size,
// modification or change time moved, or when it had been changed within the file system's clock
// granule before it was read.
std::shared_ptr<const Hive> Load(const std::string& file, const std::string& rootName);
std::shared_ptr<const Hive> Load(Root root);

// A user action begins: the next read of each hive looks whether another program changed it.
void NoticeChanges();
// How many times this context has parsed a hive file, and replaced one (for tests).
std::uint64_t FileParses();
std::uint64_t FileRewrites();

enum class WriteResult {
    Written,  // the change is in the file (or the file already held it)
    ReadOnly, // the user may not write the hive: nothing was done
    Failed,   // the hive could be opened for writing but the change could not be stored
};

// Opens the hive for writing, applies the change and stores the result. The hive counts as
// writable when the user may read and write the file or, before it exists, create it (its folder
// is created when missing). Every later failure (lock, temporary file, disk full, rename, or a
// change that returns false) leaves the file as it was and gives Failed. A hive whose folder the
// user may not write cannot be replaced safely and counts as read-only. Temporary copies that a
// killed writer left behind are removed under the lock. The change is made to the kept hive when
// the file is still the one it was taken from. Raises ERegistryError
// when the hive cannot be parsed; the file is then left alone.
WriteResult Update(const std::string& file, const std::string& rootName,
                   const std::function<bool(Hive&)>& change);
WriteResult Update(Root root, const std::function<bool(Hive&)>& change);

// While one lives on this thread, Update makes its change to this process's copy of the hive
// (its readers see it at once) and holds it for a writer thread, touching no file: a start's
// settings need not wait for the disk, nor its disk writes for the start's first window. Several
// changes to one file before the writer takes it go out in one rewrite. The writer reads each file
// again under its folder's lock, carries the change onto another program's version when that
// changed it meanwhile, and replaces it as Update does. The held writes go to the writer at
// StartWrites (once the first window has painted), at a user action (NoticeChanges) once no
// BackgroundWrites lives, and are written at the latest by FinishWrites, a later Update outside
// one, or the end of the context. A write that fails there leaves the file as it was (and this
// process reads it again); what went wrong is kept for TakeWriteFailures. A hive found read-only
// there is left alone, as Update leaves it.
class BackgroundWrites {
public:
    BackgroundWrites();
    ~BackgroundWrites();
    BackgroundWrites(const BackgroundWrites&) = delete;
    BackgroundWrites& operator=(const BackgroundWrites&) = delete;
};

// Hands the writes held so far to the writer thread; later ones in the same BackgroundWrites go
// to it at once.
void StartWrites();
// Waits for every write on its way, and writes on this thread those still held.
void FinishWrites();
// What each background write that failed said, once: "Registry file '<file>' could not be
// written: <reason>".
std::vector<std::string> TakeWriteFailures();

} // namespace orvek::hive
