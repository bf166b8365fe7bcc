// The posix host's readiness notice: one datagram to the socket NOTIFY_SOCKET names, and
// NOTIFY_SOCKET gone from the environment afterwards.
#include "service/posix/readiness.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace orvane::service {
namespace {

// A datagram socket bound to `name` ("/path" or "@abstract"), as a supervisor would make it.
int bind_notify_socket(const std::string& name) {
    // Zeroed so that a path copied without its terminator is still followed by a NUL. The name
    // must be shorter than sun_path, as the copy does not check.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    // An abstract name starts with a NUL in place of the '@' and is exactly as long as the address
    // length says, so no terminator is counted; a path counts one.
    if (name[0] == '@') address.sun_path[0] = '\0';
    else ++length;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0) << name;
    return fd;
}

std::vector<std::string> received(int fd) {
    std::vector<std::string> messages;
    pollfd p{fd, POLLIN, 0};
    // Polling first keeps recv() from blocking on an empty queue. Reading goes on until 100 ms
    // pass in silence, so a surplus datagram is collected too and fails the comparison.
    while (::poll(&p, 1, 100) > 0) {
        char buffer[64];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        messages.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    return messages;
}

TEST(Readiness, SendsOneDatagramToAPathOrAbstractNameAndForgetsTheSocket) {
    const std::string pid = std::to_string(::getpid());
    for (const std::string& name : {"/tmp/orvane-ready-" + pid, "@orvane-ready-" + pid}) {
        SCOPED_TRACE(name);
        // A socket file left at this path would make bind() fail. Abstract names have no file and
        // vanish with their socket.
        if (name[0] == '/') ::unlink(name.c_str());
        const int fd = bind_notify_socket(name);
        ASSERT_EQ(::setenv("NOTIFY_SOCKET", name.c_str(), 1), 0);
        EXPECT_FALSE(notify_ready());
        EXPECT_EQ(::getenv("NOTIFY_SOCKET"), nullptr);
        EXPECT_FALSE(notify_ready());  // nothing left to notify
        // Exactly one message after two calls shows that the second call sent nothing.
        EXPECT_EQ(received(fd), std::vector<std::string>{"READY=1"});
        ::close(fd);
        if (name[0] == '/') ::unlink(name.c_str());
    }
}

TEST(Readiness, AnAddressThatCannotBeReachedIsAnErrorAndStillForgotten) {
    // The slash makes this one byte longer than sun_path, so it cannot fit even without a
    // terminator.
    const std::string too_long = "/" + std::string(sizeof(sockaddr_un{}.sun_path), 'x');
    for (const std::string& name : {std::string("relative/path"), std::string("@"), too_long,
                                   std::string("/nonexistent-orvane-dir/notify")}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(::setenv("NOTIFY_SOCKET", name.c_str(), 1), 0);
        EXPECT_TRUE(notify_ready());
        // The variable must be gone after a failure too, which also leaves the last call below
        // with nothing to notify.
        EXPECT_EQ(::getenv("NOTIFY_SOCKET"), nullptr);
    }
    EXPECT_FALSE(notify_ready());  // without NOTIFY_SOCKET: nothing to do, no error
}

}  // namespace
}  // namespace orvane::service
