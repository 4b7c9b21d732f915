// Hive files as this process knows them: where they live, the parsed copy of each, and the
// writes made to them, at once or held for a writer thread (the disk side is in HiveDisk.cpp).
#include "platform/Hive.h"

#include "platform/Context.h"
#include "platform/Errors.h"
#include "platform/FileDescriptor.h"
#include "platform/HiveDisk.h"
#include "platform/HomeFolder.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/stat.h>

namespace orvek::hive {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// ---- the parsed hives of this process ----------------------------------------------------------

// One hive file as this process knows it: the parsed hive, the bytes it serializes to, and the
// stamp of the file they were taken from.
struct KeptHive {
    std::shared_ptr<const Hive> hive;
    std::string bytes; // the file's contents; empty for a missing file
    FileStamp stamp;
    // False for a file read within the clock granule of its last change: a second change in the
    // same granule would leave the same stamp, so its stamp proves nothing.
    bool stampProves = false;
    bool denied = false;          // there, but this user may not read it
    bool writing = false;         // a write of it is on its way (see BackgroundWrites)
    std::uint64_t generation = 0; // which of our writes it holds
    std::uint64_t checkedInAction = 0;
};

using FileKey = std::pair<std::string, std::string>; // the path as given, and the root's name

// The order of FileKey, which also takes the two texts as views: a look-up makes no copies.
struct FileKeyOrder {
    using is_transparent = void;
    using View = std::pair<std::string_view, std::string_view>;
    static View ViewOf(const FileKey& key) { return {key.first, key.second}; }
    static View ViewOf(const View& key) { return key; }
    template <typename A, typename B> bool operator()(const A& a, const B& b) const {
        return ViewOf(a) < ViewOf(b);
    }
};

// A write made to this process's copy while a BackgroundWrites lived, not yet in the file: the
// hive it was made on and what it made of it. Further writes of the file join it until the
// writer takes it.
struct HeldWrite {
    FileKey key;
    std::shared_ptr<const Hive> base;
    std::string baseBytes;
    std::shared_ptr<const Hive> result;
    std::string resultBytes;
    std::uint64_t generation = 0;
};

// What became of a held write.
struct WriteOutcome {
    WriteResult result = WriteResult::Written;
    bool replaced = false;
    std::string failure;
    FileStamp stamp;
    bool stampProves = true;
    std::shared_ptr<const Hive> merged; // another program had changed the file: ours went onto it
    std::string mergedBytes;
};

WriteOutcome WriteHeld(const HeldWrite& w);

// The process's copies of its hive files, a part of the context. The file is looked at again
// (one stat) at most once per user action, and parsed again only when another program changed it.
struct HiveCopies {
    ~HiveCopies() { FinishAll(); }

    // Waits for the writer, then writes here what is still held.
    void FinishAll() {
        for (;;) {
            std::unique_lock<std::mutex> guard(mutex);
            if (writer.joinable()) {
                std::thread done = std::move(writer);
                guard.unlock();
                done.join();
                continue;
            }
            if (held.empty())
                return;
            running = true;
            guard.unlock();
            Drain();
        }
    }
    // Hands the held writes to the writer thread; the caller holds the mutex.
    void StartLocked() {
        if (held.empty() || running)
            return;
        if (writer.joinable())
            writer.join(); // it has let go of the mutex for good: running went false
        running = true;
        try {
            writer = std::thread([this] { Drain(); });
        } catch (const std::system_error&) {
            running = false; // no thread to be had: FinishWrites writes them
        }
    }
    // The held writes in turn until none is left. The mutex is held only to take a write and to
    // record what became of it: the caller's thread never waits for the disk.
    void Drain() {
        std::unique_lock<std::mutex> guard(mutex);
        while (!held.empty()) {
            HeldWrite w = std::move(held.begin()->second);
            held.erase(held.begin());
            guard.unlock();
            WriteOutcome out = WriteHeld(w);
            guard.lock();
            Record(w, out);
        }
        running = false;
    }
    void Record(const HeldWrite& w, WriteOutcome& out) {
        if (out.merged)
            ++parses;
        if (out.replaced)
            ++rewrites;
        const auto it = kept.find(w.key);
        const bool latest = it != kept.end() && it->second.generation == w.generation;
        if (out.result != WriteResult::Written) {
            if (latest)
                kept.erase(it); // read from the file again: it holds what it held
            if (out.result == WriteResult::Failed)
                failures.push_back(std::move(out.failure));
            return;
        }
        if (!latest)
            return; // a later write of ours, made on this one, is held: it carries this on
        KeptHive& k = it->second;
        if (out.merged) {
            k.hive = std::move(out.merged);
            k.bytes = std::move(out.mergedBytes);
        }
        k.stamp = out.stamp;
        k.stampProves = out.stampProves;
        k.writing = false;
    }

    std::mutex mutex;
    std::map<FileKey, KeptHive, FileKeyOrder> kept;
    std::uint64_t action = 1;
    std::uint64_t parses = 0;
    std::uint64_t rewrites = 0;
    std::uint64_t generations = 0;
    std::map<FileKey, HeldWrite> held;
    std::thread writer;
    bool running = false; // the held writes are being written (by the writer, or FinishAll)
    bool started = false; // StartWrites came in this BackgroundWrites: writes go out at once
    std::vector<std::string> failures; // what the held writes that failed said
};

// Set on a thread while a BackgroundWrites lives there.
thread_local int t_background = 0;

HiveCopies& Copies() {
    return CurrentContext().Part<HiveCopies>();
}

} // namespace

void NoticeChanges() {
    HiveCopies& copies = Copies();
    std::lock_guard<std::mutex> lock(copies.mutex);
    ++copies.action;
    // A user action once the start is over: what it still holds goes to the files.
    if (t_background == 0)
        copies.StartLocked();
}

std::uint64_t FileParses() {
    HiveCopies& copies = Copies();
    std::lock_guard<std::mutex> lock(copies.mutex);
    return copies.parses;
}

BackgroundWrites::BackgroundWrites() {
    if (t_background++ == 0) {
        HiveCopies& copies = Copies();
        std::lock_guard<std::mutex> lock(copies.mutex);
        copies.started = false;
    }
}

BackgroundWrites::~BackgroundWrites() {
    --t_background;
}

void StartWrites() {
    HiveCopies& copies = Copies();
    std::lock_guard<std::mutex> lock(copies.mutex);
    copies.started = true;
    copies.StartLocked();
}

void FinishWrites() {
    Copies().FinishAll();
}

std::vector<std::string> TakeWriteFailures() {
    HiveCopies& copies = Copies();
    std::lock_guard<std::mutex> lock(copies.mutex);
    std::vector<std::string> failures;
    failures.swap(copies.failures);
    return failures;
}

std::uint64_t FileRewrites() {
    HiveCopies& copies = Copies();
    std::lock_guard<std::mutex> lock(copies.mutex);
    return copies.rewrites;
}

namespace {

// The hive in the file, parsed; the caller holds the copies' mutex.
KeptHive ReadKept(HiveCopies& copies, const std::string& file, const std::string& rootName) {
    KeptHive kept;
    struct stat info {};
    const auto read = std::chrono::system_clock::now();
    const ReadStatus status = ReadWhole(file, kept.bytes, &info);
    if (status == ReadStatus::Ok) {
        ++copies.parses;
        kept.hive = std::make_shared<const Hive>(Hive::Parse(kept.bytes, rootName, file));
        kept.stamp = StampOf(info);
        kept.stampProves = read - Modified(info) > kRacyWindow;
    } else {
        // Missing or not readable: empty until the file appears or its rights change.
        kept.bytes.clear();
        kept.hive = std::make_shared<const Hive>(rootName);
        // A change of its rights moves its change time.
        kept.stamp = status == ReadStatus::Missing ? FileStamp{} : StampOf(file);
        kept.stampProves = true;
        kept.denied = status == ReadStatus::Denied;
    }
    kept.checkedInAction = copies.action;
    return kept;
}

std::string WriteFailure(const std::string& shown, int err) {
    return "Registry file '" + shown + "' could not be written: " + std::strerror(err);
}

// A held write taken to its file under the folder's lock. The file is read under the lock: when
// it still holds what the write was made on, the write's bytes replace it; when another program
// changed it meanwhile, the write's change is carried onto its version.
WriteOutcome WriteHeld(const HeldWrite& w) {
    WriteOutcome out;
    const std::string& shown = w.key.first;
    Target target;
    out.result = OpenForWriting(shown, target);
    if (out.result != WriteResult::Written)
        return out;
    FileDescriptor lock;
    out.result = LockFolder(target.folder, lock);
    if (out.result != WriteResult::Written) {
        out.failure = WriteFailure(shown, errno);
        return out;
    }
    RemoveStaleCopies(target.file, target.folder);
    std::string current;
    struct stat info {};
    ReadStatus status = ReadStatus::Missing;
    try {
        status = ReadWhole(target.file, current, &info);
        if (status == ReadStatus::Denied)
            throw ERegistryError(WriteFailure(shown, EACCES));
        const std::string* bytes = &w.resultBytes;
        if (current != w.baseBytes) {
            Hive merged = Hive::Parse(current, w.key.second, shown);
            merged.CarryOver(*w.base, *w.result);
            out.mergedBytes = merged.Serialize();
            out.merged = std::make_shared<const Hive>(std::move(merged));
            bytes = &out.mergedBytes;
        }
        if (status == ReadStatus::Ok && *bytes == current) {
            out.stamp = StampOf(info); // it holds what we would write
            out.stampProves = std::chrono::system_clock::now() - Modified(info) > kRacyWindow;
            return out;
        }
        if (const int err = Replace(target.file, target.folder, *bytes,
                                    status == ReadStatus::Ok ? &info : nullptr)) {
            out.result = WriteResult::Failed;
            out.failure = WriteFailure(shown, err);
            return out;
        }
    } catch (const ERegistryError& e) {
        out.result = WriteResult::Failed;
        out.failure = e.what();
        return out;
    }
    out.replaced = true;
    out.stamp = StampOf(target.file);
    return out; // the lock goes: the next writer, ours or another program's, may go on
}

} // namespace

// ---- locations and files -----------------------------------------------------------------------

const char* RootName(Root root) {
    return root == Root::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

std::string FilePath(Root root) {
    if (root == Root::LocalMachine) {
        const std::string file = Env("ORVEK_HKLM");
        return file.empty() ? "/etc/orvek/HKEY_LOCAL_MACHINE.reg" : file;
    }
    const std::string file = Env("ORVEK_HKCU");
    if (!file.empty())
        return file;
    std::string config = Env("XDG_CONFIG_HOME");
    if (config.empty())
        config = HomeFolder() + "/.config";
    return config + "/orvek/HKEY_CURRENT_USER.reg";
}

std::shared_ptr<const Hive> Load(const std::string& file, const std::string& rootName) {
    HiveCopies& copies = Copies();
    std::lock_guard<std::mutex> lock(copies.mutex);
    auto it = copies.kept.find(FileKeyOrder::View(file, rootName));
    if (it != copies.kept.end()) {
        KeptHive& kept = it->second;
        if (kept.checkedInAction == copies.action || kept.writing)
            return kept.hive;
        if (kept.stampProves && StampOf(file) == kept.stamp) {
            kept.checkedInAction = copies.action;
            return kept.hive;
        }
    }
    KeptHive fresh = ReadKept(copies, file, rootName);
    auto hive = fresh.hive;
    copies.kept[FileKey(file, rootName)] = std::move(fresh);
    return hive;
}

std::shared_ptr<const Hive> Load(Root root) {
    // Every settings read comes here: the roots' names are not made anew for each.
    static const std::string machine = RootName(Root::LocalMachine);
    static const std::string user = RootName(Root::CurrentUser);
    return Load(FilePath(root), root == Root::CurrentUser ? user : machine);
}

namespace {

// What our write makes of the hive we hold: the change made and serialized. nullopt, with the
// result, when nothing is to be written: its contents are unknown or the change was refused
// (Failed), or the change leaves the file as it is (Written).
std::optional<KeptHive> Changed(HiveCopies& copies, const KeptHive& before, bool existed,
                                const std::function<bool(Hive&)>& change, WriteResult& result) {
    result = WriteResult::Failed;
    if (before.denied)
        return std::nullopt;
    Hive hive = *before.hive;
    if (!change(hive))
        return std::nullopt;
    std::string bytes = hive.Serialize();
    result = WriteResult::Written;
    if (existed && bytes == before.bytes)
        return std::nullopt;
    // What we write is what we hold from here on: no read of it follows.
    KeptHive written;
    written.hive = std::make_shared<const Hive>(std::move(hive));
    written.bytes = std::move(bytes);
    written.stampProves = true;
    written.checkedInAction = copies.action;
    written.generation = ++copies.generations;
    return written;
}

// Update while a BackgroundWrites lives: the change is made to the process's copy and held for
// the writer; nothing on disk is touched here (the file is read only when this process has not
// read it yet).
WriteResult HoldWrite(HiveCopies& copies, const std::string& path, const std::string& rootName,
                      const std::function<bool(Hive&)>& change) {
    std::lock_guard<std::mutex> guard(copies.mutex);
    FileKey key(path, rootName);
    auto it = copies.kept.find(key);
    if (it == copies.kept.end())
        it = copies.kept.emplace(key, ReadKept(copies, path, rootName)).first;
    KeptHive& before = it->second;
    WriteResult result = WriteResult::Written;
    std::optional<KeptHive> written =
        Changed(copies, before, before.stamp.present || before.writing, change, result);
    if (!written)
        return result;
    auto held = copies.held.find(key);
    if (held == copies.held.end()) {
        held = copies.held.emplace(key, HeldWrite{}).first;
        held->second.key = std::move(key);
        held->second.base = before.hive;
        held->second.baseBytes = before.bytes;
    }
    written->writing = true;
    held->second.result = written->hive;
    held->second.resultBytes = written->bytes;
    held->second.generation = written->generation;
    before = std::move(*written);
    if (copies.started)
        copies.StartLocked();
    return WriteResult::Written;
}

} // namespace

WriteResult Update(const std::string& path, const std::string& rootName,
                   const std::function<bool(Hive&)>& change) {
    HiveCopies& copies = Copies();
    if (t_background > 0)
        return HoldWrite(copies, path, rootName, change);
    // What this process holds for its files goes first: it decides what the file is.
    copies.FinishAll();

    Target target;
    if (OpenForWriting(path, target) != WriteResult::Written)
        return WriteResult::ReadOnly;
    const std::string& file = target.file;
    FileDescriptor lock;
    if (const WriteResult locked = LockFolder(target.folder, lock); locked != WriteResult::Written)
        return locked;
    RemoveStaleCopies(file, target.folder);

    // The hive as it stands under the lock: this process's copy while the file is still the one
    // it was taken from (our own last write included), else the file parsed.
    std::lock_guard<std::mutex> guard(copies.mutex);
    const FileKey key(path, rootName);
    // One look at the file, under the lock: what it is now, and whose rights its copy takes.
    struct stat info {};
    const bool onDisk = stat(file.c_str(), &info) == 0;
    auto it = copies.kept.find(key);
    if (it == copies.kept.end() || !it->second.stampProves ||
        (onDisk ? StampOf(info) : FileStamp{}) != it->second.stamp) {
        KeptHive fresh = ReadKept(copies, file, rootName);
        it = copies.kept.insert_or_assign(key, std::move(fresh)).first;
    }
    WriteResult result = WriteResult::Written;
    std::optional<KeptHive> written =
        Changed(copies, it->second, it->second.stamp.present, change, result);
    if (!written)
        return result;
    if (Replace(file, target.folder, written->bytes, onDisk ? &info : nullptr) != 0)
        return WriteResult::Failed;
    written->stamp = StampOf(file);
    ++copies.rewrites;
    it->second = std::move(*written);
    return WriteResult::Written;
}

WriteResult Update(Root root, const std::function<bool(Hive&)>& change) {
    return Update(FilePath(root), RootName(root), change);
}

} // namespace orvek::hive