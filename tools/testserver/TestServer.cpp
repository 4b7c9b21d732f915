// The stand-in server itself: starting and stopping, faults to inject, and what it records.

#include "tools/testserver/TestServer.h"

#include "platform/Context.h"
#include "platform/Text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>

namespace orvek::testserver {

namespace {

std::string Escape(std::string_view bytes) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        // Without the cast, a byte above 127 could be negative where char is signed and index
        // outside the hex digits.
        const auto b = static_cast<unsigned char>(c);
        if (b >= 32 && b < 127 && b != '\\') {
            out += c;
        } else {
            // A line feed becomes \x0A, so a client's bytes cannot break a line of the record. The
            // backslash is escaped as well, which keeps a real one distinct from an escape.
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

// Calls whose parameter carries a code or a token.
bool CarriesSecret(const std::string& procedure) {
    // Names are compared exactly. A new call that carries a code must be added here, or its
    // request is written to the record file with only the masking by value.
    return procedure == "KQN AV CODE" || procedure == "KQN CVC" ||
           procedure == "KQNT SIGNON SETUP" || procedure == "KQNT TOKEN";
}

// Why a request's bytes stay out of the record file, if they do. The codes of a sign-on travel
// scrambled, which no mask can find by value, and a request that could not be read may hold
// anything.
const char* WithheldBecause(const ExchangeRecord& record) {
    // A null result means that the request may be written. Both the record's own procedure name
    // and the one in its message are looked at, and either is enough to withhold the bytes.
    if (record.Procedure.empty())
        return "the request could not be read";
    if (CarriesSecret(record.Procedure) || CarriesSecret(record.Message.Procedure))
        return "the request carries a code";
    return nullptr;
}

constexpr std::string_view kMask = "***";

// Violations and log lines stay short whatever a client sends.
std::string Bounded(std::string text) {
    constexpr std::size_t kLongest = 400;
    // A text of 500 bytes comes out as 409: the first 400 and the nine of the cut mark.
    if (text.size() > kLongest) {
        text.resize(kLongest);
        text += "... (cut)";
    }
    return text;
}

} // namespace

TestServer::TestServer(Site site, ServerOptions options)
    : site_(std::move(site)), options_(std::move(options)),
      uploads_(options_.OutputFolder, options_.KeepExchanges, options_.MaxUploadLines,
               options_.RecordLimit) {}

TestServer::~TestServer() {
    Stop();
}

// Opens the wake pipe, the listening socket and the record file in that order, and starts the
// accept thread last, so that the thread finds them all in place.
void TestServer::Start() {
    if (!options_.OutputFolder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(options_.OutputFolder, error);
        // create_directories reports no error for a folder that already exists.
        if (error || !std::filesystem::is_directory(options_.OutputFolder))
            throw std::runtime_error("testserver: cannot create the output folder " +
                                     options_.OutputFolder +
                                     (error ? ": " + error.message() : std::string()));
    }
    int pipeFds[2];
    // Non-blocking, so that the write in Stop cannot hang. The read end is what WaitReadable and
    // Pause poll beside their own wait.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("testserver: pipe: " + std::string(std::strerror(errno)));
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];

    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(options_.Port));
    if (::inet_pton(AF_INET, options_.BindAddress.c_str(), &a.sin_addr) != 1)
        throw std::runtime_error("testserver: bad bind address " + options_.BindAddress);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listenFd_, 16) != 0) {
        // Taken before Stop, whose system calls may change errno.
        const std::string why = std::strerror(errno);
        Stop();
        throw std::runtime_error("testserver: cannot listen on " + options_.BindAddress + ":" +
                                 std::to_string(options_.Port) + ": " + why);
    }
    socklen_t length = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &length);
    // Read back from the socket because with port 0 the system picks a free port; port_ then holds
    // the real one.
    port_ = ntohs(a.sin_port);

    if (!options_.RecordFile.empty()) {
        recordOut_ = std::fopen(options_.RecordFile.c_str(), "w");
        if (recordOut_ == nullptr) {
            Stop();
            throw std::runtime_error("testserver: cannot write " + options_.RecordFile);
        }
    }
    AddLog("listening on " + options_.BindAddress + ":" + std::to_string(port_));
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

// May be called more than once, as the destructor does after an explicit Stop: descriptors are set
// to -1, joined threads are no longer joinable and the record file pointer is cleared.
void TestServer::Stop() {
    // Set before the byte is written, so that a thread woken by the pipe already finds it true.
    stopping_ = true;
    if (wakeWrite_ >= 0) {
        const char byte = 1;
        // WaitReadable and Pause only poll the pipe and leave the byte in it, so one byte wakes
        // all threads that wait there, now or later.
        [[maybe_unused]] const auto written = ::write(wakeWrite_, &byte, 1);
    }
    if (acceptThread_.joinable())
        acceptThread_.join();
    // Descriptors are closed only after the threads are joined. Closed earlier, a number could be
    // given to another file while a thread still polls it.
    ReapSessions(true);
    for (int* fd : {&listenFd_, &wakeRead_, &wakeWrite_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    std::lock_guard lock(mutex_);
    if (recordOut_ != nullptr)
        std::fclose(recordOut_);
    recordOut_ = nullptr;
}

void TestServer::InjectFault(const std::string& procedure, Fault fault) {
    std::lock_guard lock(mutex_);
    // Faults for one procedure queue up, and TakeFault serves them from the front.
    faults_[procedure].push_back(std::move(fault));
}

void TestServer::ClearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

// The edit runs under siteMutex_, which NoteSecrets also takes, so it must not call AddLog or
// Record. Codes it sets join the masked ones at the next call of either.
void TestServer::EditSite(const std::function<void(Site&)>& edit) {
    std::lock_guard lock(siteMutex_);
    edit(site_);
}

std::optional<Fault> TestServer::TakeFault(const std::string& procedure) {
    std::lock_guard lock(mutex_);
    const auto it = faults_.find(procedure);
    if (it == faults_.end() || it->second.empty())
        return std::nullopt;
    Fault& front = it->second.front();
    // Copied before the count goes down. With Times at 2, the first call returns a copy with 2 and
    // leaves 1; the second returns a copy with 1 and removes the fault. A fault with Times at 0 or
    // less stays in front until ClearFaults.
    Fault taken = front;
    if (front.Times > 0 && --front.Times == 0)
        it->second.erase(it->second.begin());
    return taken;
}

// Returns a copy made under the lock, so the caller can go through it while sessions add more.
std::vector<ExchangeRecord> TestServer::Exchanges() const {
    std::lock_guard lock(mutex_);
    return exchanges_;
}

std::vector<ExchangeRecord> TestServer::ExchangesOf(const std::string& procedure) const {
    std::lock_guard lock(mutex_);
    std::vector<ExchangeRecord> found;
    for (const auto& e : exchanges_)
        if (e.Procedure == procedure)
            found.push_back(e);
    return found;
}

std::vector<SessionRecord> TestServer::Sessions() const {
    std::lock_guard lock(mutex_);
    return {sessionRecords_.begin(), sessionRecords_.end()};
}

std::vector<std::string> TestServer::Violations() const {
    std::lock_guard lock(mutex_);
    return {violations_.begin(), violations_.end()};
}

std::vector<StoredUpload> TestServer::Uploads() const {
    return uploads_.Processed();
}

std::vector<std::string> TestServer::Log() const {
    std::lock_guard lock(mutex_);
    return {log_.begin(), log_.end()};
}

// Session records, stored uploads and the record file are left as they are.
void TestServer::ClearRecords() {
    std::lock_guard lock(mutex_);
    exchanges_.clear();
    violations_.clear();
    log_.clear();
}

bool TestServer::WaitUntil(const std::function<bool()>& predicate, int timeoutMs) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Asked before the clock is read, so even a timeout of 0 tests the condition once. No lock
        // is held here, which lets the predicate call Exchanges or Sessions.
        if (predicate())
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool TestServer::WaitForExchanges(std::size_t count, int timeoutMs) const {
    // Exchanges are kept only with KeepExchanges; without it a count above 0 waits out the full
    // time. ClearRecords starts the count again from nothing.
    return WaitUntil([&] { return Exchanges().size() >= count; }, timeoutMs);
}

bool TestServer::WaitForSessionsEnded(int timeoutMs) const {
    return WaitUntil(
        [&] {
            // With no session on record the loop finds nothing open and the answer is true at
            // once.
            for (const auto& s : Sessions())
                if (!s.Ended)
                    return false;
            return true;
        },
        timeoutMs);
}

void TestServer::Record(const ExchangeRecord& record) {
    const bool writing = !options_.RecordFile.empty();
    // Brings the list of codes up to date before Masked uses it. It locks mutex_ itself, so it has
    // to run before the lock below.
    if (writing)
        NoteSecrets();
    std::lock_guard lock(mutex_);
    for (const auto& v : record.Violations)
        violations_.push_back(Bounded("session " + std::to_string(record.Session) + " " +
                                      record.Procedure + ": " + v));
    TrimOldest(violations_);
    if (writing && recordOut_ != nullptr) {
        const char* withheld = WithheldBecause(record);
        std::string text = "#" + std::to_string(++recordCount_) + " session " +
                           std::to_string(record.Session) + " " +
                           (record.Procedure.empty() ? std::string("(unread)")
                                                     : Escape(Masked(record.Procedure))) +
                           "\n";
        if (withheld != nullptr)
            text += "> (" + std::to_string(record.Request.size()) + " bytes withheld: " + withheld +
                    ")\n";
        else
            text += "> " + Escape(Masked(record.Request)) + "\n";
        text += "< " + Escape(Masked(record.Reply)) + "\n";
        for (const auto& v : record.Violations)
            text += "! " + Escape(Masked(withheld != nullptr ? WithoutQuotedBytes(v) : v)) + "\n";
        // The entry that would pass the limit is replaced by one closing notice. Closing the file
        // and clearing the pointer makes later calls skip this block, so the notice appears once.
        if (recordBytes_ + text.size() > options_.RecordFileLimit) {
            text = "# the record file has reached its limit of " +
                   std::to_string(options_.RecordFileLimit) +
                   " bytes; later exchanges are not written\n";
            std::fputs(text.c_str(), recordOut_);
            std::fclose(recordOut_);
            recordOut_ = nullptr;
        } else {
            recordBytes_ += text.size();
            std::fputs(text.c_str(), recordOut_);
            // Flushed per exchange, so that the file can be read while the server runs.
            std::fflush(recordOut_);
        }
    }
    if (options_.KeepExchanges)
        exchanges_.push_back(record);
}

// The change runs with mutex_ held and must not call methods that lock it, such as AddLog. An id
// whose record has been trimmed away changes nothing.
void TestServer::UpdateSession(int id, const std::function<void(SessionRecord&)>& change) {
    std::lock_guard lock(mutex_);
    for (auto& s : sessionRecords_)
        if (s.Id == id)
            change(s);
}

void TestServer::AddLog(const std::string& line) {
    NoteSecrets();
    std::lock_guard lock(mutex_);
    const std::string masked = Masked(Bounded(line));
    log_.push_back(masked);
    TrimOldest(log_);
    if (options_.LogToStderr && logBytes_ <= options_.LogLimit) {
        const std::string text = "orvek-testserver: " + Escape(masked) + "\n";
        // Counted even when the line is not printed. With a limit of 100 and 90 bytes used, a line
        // of 20 brings the count to 110 and prints the notice instead; the test above then keeps
        // later lines off stderr.
        logBytes_ += text.size();
        if (logBytes_ > options_.LogLimit)
            std::cerr << "orvek-testserver: the log has reached its limit of " << options_.LogLimit
                      << " bytes; later lines are not written" << std::endl;
        else
            std::cerr << text << std::flush;
    }
}

void TestServer::AddViolation(int session, const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        violations_.push_back(Bounded("session " + std::to_string(session) + ": " + text));
        TrimOldest(violations_);
    }
    // Outside the block above, because AddLog takes mutex_ itself.
    AddLog("session " + std::to_string(session) + ": violation: " + text);
}

// Callers hold mutex_. With KeepExchanges the lists grow without a limit; otherwise the oldest
// entries go until RecordLimit are left.
template <class T> void TestServer::TrimOldest(std::deque<T>& list) const {
    if (options_.KeepExchanges)
        return;
    while (list.size() > options_.RecordLimit)
        list.pop_front();
}

// The template's body is in this source file, so use with session records from another one needs
// this instantiation to link.
template void TestServer::TrimOldest(std::deque<SessionRecord>&) const;

void TestServer::NoteSecrets() {
    std::vector<std::string> found;
    {
        // The two mutexes are held one after the other, never together, so no lock order between
        // them arises here.
        std::lock_guard lock(siteMutex_);
        for (const auto& user : site_.Users) {
            for (const std::string* code : {&user.AccessCode, &user.VerifyCode})
                found.push_back(UpperCase(*code));
            for (const auto* list : {&user.AppHandles, &user.Tokens, &user.MappingTokens})
                for (const auto& token : *list)
                    found.push_back(UpperCase(token));
        }
    }
    std::lock_guard lock(mutex_);
    bool added = false;
    for (auto& code : found) {
        // An empty code must stay out: Masked would find it at every position and never finish.
        // Codes are only added, so one that EditSite replaced stays masked once it has been noted.
        if (code.empty() || std::find(secrets_.begin(), secrets_.end(), code) != secrets_.end())
            continue;
        secrets_.push_back(std::move(code));
        added = true;
    }
    // Longest first, so that a code inside a longer one cannot leave the rest of it in clear.
    if (added)
        std::stable_sort(
            secrets_.begin(), secrets_.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

// Reads secrets_, so callers hold mutex_. The search runs on an upper-case copy and the result is
// built in the original case; this relies on both having the same length.
std::string TestServer::Masked(std::string_view bytes) const {
    std::string text(bytes);
    if (secrets_.empty())
        return text;
    // Codes are compared without regard to case, so they are looked for so too.
    std::string upper = UpperCase(text);
    for (const auto& secret : secrets_) {
        // Both strings get the same replacement, which keeps their positions in step. The search
        // goes on behind the mask, so a code made of asterisks cannot match its own mask for ever.
        for (std::size_t pos = upper.find(secret); pos != std::string::npos;
             pos = upper.find(secret, pos + kMask.size())) {
            text.replace(pos, secret.size(), kMask);
            upper.replace(pos, secret.size(), kMask);
        }
    }
    return text;
}

// Without all, it takes only threads that have set their done flag, so the joins are short. With
// all it waits for every session, which is why Stop sets stopping_ first.
void TestServer::ReapSessions(bool all) {
    std::vector<SessionThread> finished;
    {
        std::lock_guard lock(threadsMutex_);
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            if (all || *it->done) {
                finished.push_back(std::move(*it));
                it = sessions_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined after threadsMutex_ is released, so that waiting for a thread does not block others
    // who need the list.
    for (auto& s : finished)
        if (s.thread.joinable())
            s.thread.join();
}

// Gives 1 when fd has something to report, 0 when the time ran out and -1 when the server is
// stopping. A hang-up or error on fd also counts as 1, since poll reports those unasked.
int TestServer::WaitReadable(int fd, int timeoutMs) const {
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(p, 2, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        // Looked at before fd, so a stop wins even when data is waiting.
        if (stopping_ || (p[1].revents & POLLIN) != 0)
            return -1;
        return ready > 0 ? 1 : 0;
    }
}

// True means the whole pause went by, false that the server is stopping. With ms at 0 or less
// nothing is waited for, but a stop is still reported.
bool TestServer::Pause(int ms, Time time) const {
    if (ms <= 0)
        return !stopping_;
    pollfd p{wakeRead_, POLLIN, 0};
    // The program's clock is asked once, for how long the pause lasts: a test's stand-in clock
    // may go while the pause runs on (it is the client's, and the client's call may end first).
    // Every clock's time runs as the steady clock does.
    const std::chrono::milliseconds wait(ms);
    const auto until = std::chrono::steady_clock::now() +
                       (time == Time::Program ? ProgramClock().Lasting(wait) : wait);
    for (;;) {
        // Rounded up, since 0.4 ms left would otherwise become 0 and end the pause early. Working
        // it out on each round also lets a poll cut short by a signal go on with just the time
        // that remains.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                .count();
        if (stopping_)
            return false;
        if (left <= 0)
            return true;
        if (::poll(&p, 1, static_cast<int>(left)) > 0)
            return false;
    }
}

} // namespace orvek::testserver
