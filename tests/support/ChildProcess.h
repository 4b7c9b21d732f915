#pragma once
// Test code that must run in another process: as another user (file permissions do not bind
// root, so a test that runs as root checks them as user 65534), under a resource limit, or many
// at once. The child reports back through a pipe.

#include <functional>
#include <string>
#include <sys/types.h>

namespace orvek::test {

// Collects failed checks inside a child.
class ChildReport {
public:
    void Expect(bool ok, const std::string& what) {
        if (!ok)
            text_ += what + "\n";
    }
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

// A forked child running body: "" from body means it passed, anything else describes the
// failure. An exception leaving body is reported too. With unprivileged, a child of root first
// becomes user and group 65534; a child of anyone else keeps its user.
class Child {
public:
    explicit Child(const std::function<std::string()>& body, bool unprivileged = false);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Waits for the child; "" when it passed, else what went wrong.
    std::string Wait();

private:
    pid_t pid_ = -1;
    int pipe_ = -1;
};

inline std::string RunInChild(const std::function<std::string()>& body, bool unprivileged = false) {
    return Child(body, unprivileged).Wait();
}

// Whether tests run as root (then permissions are checked by an unprivileged child).
bool RunningAsRoot();

} // namespace orvek::test
