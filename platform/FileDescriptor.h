#pragma once
// The owner of one POSIX file descriptor: it closes the descriptor when it goes, or when Close is
// called, and never twice.

#include <utility>

namespace orvek {

class FileDescriptor {
public:
    FileDescriptor() = default;
    // Takes the descriptor over; a negative one (a failed open) is none.
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Closes now. False when close reported an error (the descriptor is gone all the same, as a
    // close that fails must not be repeated); true when there was nothing to close.
    bool Close();

private:
    int fd_ = -1;
};

} // namespace orvek
