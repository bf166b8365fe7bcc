// An owned file descriptor, closed when it goes out of scope. For the posix back-end only.
//
// The close is never retried: Linux releases the descriptor even when close reports EINTR, and
// a second close could hit a descriptor that another thread has opened since. The close keeps
// errno as it was, so that a function may return "-1 with errno set" past its own descriptors.
//
// Not for the child between vfork and exec (child_process.cpp): nothing there may be destroyed.
#pragma once

#include <errno.h>
#include <unistd.h>

#include <utility>

namespace orvane::hub::posix {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd < 0 ? -1 : fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    explicit operator bool() const { return fd_ >= 0; }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ < 0) return;
        const int saved = errno;
        ::close(std::exchange(fd_, -1));
        errno = saved;
    }

private:
    int fd_ = -1;
};

}  // namespace orvane::hub::posix
