#pragma once
// One copy of the program per user at a time. Two copies started together (a double click on the
// launcher) would both check and upload the one invoice, and the server would store it twice. The
// first copy takes a lock in the user's runtime folder before the invoice check and holds it to
// its end; it answers later copies by bringing its topmost window forward. A later copy asks for
// that and exits without touching the invoice.

#include <QObject>

#include <chrono>
#include <string>

class QLocalServer;

namespace orvek::app {

class SingleCopy final : public QObject {
public:
    // The lock file and the first copy's socket live in the folder.
    explicit SingleCopy(std::string folder, QObject* parent = nullptr);
    ~SingleCopy() override;
    SingleCopy(const SingleCopy&) = delete;
    SingleCopy& operator=(const SingleCopy&) = delete;

    // The user's runtime folder ($XDG_RUNTIME_DIR, else the toolkit's private fallback).
    static std::string DefaultFolder();

    enum class Lock {
        Taken,       // this is the one copy; the lock is held while the object lives
        HeldByOther, // another copy runs
        Unavailable, // the folder cannot hold the lock: the copy runs unguarded (said on stderr)
    };
    Lock Acquire();

    // For the copy that holds the lock: a later copy's request brings our topmost window forward.
    void Listen();

    // For a later copy: whether the running copy brought a window of its own forward within the
    // wait (it may be busy in a long step, or have no window up).
    bool AskRunningCopyForward(std::chrono::milliseconds wait) const;

private:
    std::string LockPath() const;
    std::string SocketPath() const;

    std::string folder_;
    int lockFd_ = -1;
    QLocalServer* server_ = nullptr;
};

// What a copy that found another one running does: asks that one to come forward, else says in a
// box that the program is already running. The exit status: 0 when the running copy came
// forward, 1 after the box.
int AnswerAsLaterCopy(const SingleCopy& copy, std::chrono::milliseconds wait);

inline constexpr const char* kAlreadyRunningText = "KESTRANE UPLOAD is already running.";

} // namespace orvek::app
