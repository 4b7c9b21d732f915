#include "app/SingleCopy.h"

#include "platform/Ui.h"
#include "platform/qt/BoxOwner.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QWidget>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace orvek::app {

namespace {

constexpr char kRequest[] = "forward\n";
constexpr char kCameForward[] = "1\n";
constexpr char kNoWindow[] = "0\n";

// Our topmost window, raised and activated; false when none is up.
bool BringTopmostWindowForward() {
    QWidget* top = ui::BoxOwner();
    if (top == nullptr)
        return false;
    if (top->isMinimized())
        top->showNormal();
    top->raise();
    top->activateWindow();
    return true;
}

} // namespace

SingleCopy::SingleCopy(std::string folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {}

SingleCopy::~SingleCopy() {
    if (server_ != nullptr)
        server_->close(); // removes the socket file while the lock is still held
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

std::string SingleCopy::DefaultFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString();
}

std::string SingleCopy::LockPath() const {
    return folder_ + "/kestrane-upload.lock";
}

std::string SingleCopy::SocketPath() const {
    return folder_ + "/kestrane-upload.socket";
}

SingleCopy::Lock SingleCopy::Acquire() {
    const std::string path = LockPath();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "kestrane-upload: cannot take the lock %s (%s); running unguarded.\n",
                     path.c_str(), std::strerror(errno));
        return Lock::Unavailable;
    }
    // flock ends with the process, however it ends: no stale lock after a crash.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            return Lock::HeldByOther;
        std::fprintf(stderr, "kestrane-upload: cannot take the lock %s (%s); running unguarded.\n",
                     path.c_str(), std::strerror(err));
        return Lock::Unavailable;
    }
    lockFd_ = fd;
    return Lock::Taken;
}

void SingleCopy::Listen() {
    const QString name = QString::fromStdString(SocketPath());
    // Under the lock no other copy listens: a socket file left here is a dead copy's.
    QLocalServer::removeServer(name);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name))
        return; // later copies then say that we run, without bringing us forward
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, peer, [peer] {
                if (!peer->canReadLine())
                    return;
                const bool asked = peer->readLine(64) == kRequest;
                peer->write(asked && BringTopmostWindowForward() ? kCameForward : kNoWindow);
                peer->disconnectFromServer();
            });
        }
    });
}

bool SingleCopy::AskRunningCopyForward(std::chrono::milliseconds wait) const {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + wait;
    const auto left = [&] {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return ms > 0 ? static_cast<int>(ms) : 0;
    };
    // The running copy may have taken the lock a moment ago and not be listening yet, or still
    // be in its start-up check with no window up: it is asked again until the wait ends.
    for (;;) {
        QLocalSocket socket;
        socket.connectToServer(QString::fromStdString(SocketPath()));
        if (socket.waitForConnected(left())) {
            socket.write(kRequest);
            if (!socket.waitForBytesWritten(left()))
                return false;
            while (!socket.canReadLine())
                if (left() == 0 || !socket.waitForReadyRead(left()))
                    return false;
            if (socket.readLine(64) == kCameForward)
                return true;
        }
        if (left() == 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

int AnswerAsLaterCopy(const SingleCopy& copy, std::chrono::milliseconds wait) {
    if (copy.AskRunningCopyForward(wait))
        return 0;
    ui::MessageBox(kAlreadyRunningText, {}, ui::Buttons::Ok, ui::Icon::Information);
    return 1;
}

} // namespace orvek::app
