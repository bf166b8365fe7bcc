// A client socket on 127.0.0.1 for tests that need to choose its own port: a caller's 4-tuple
// taken over by another socket after a reset, say. Posix only.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace orvane::testing_support {

// A blocking, non-inheritable connection from `from_port` of 127.0.0.1 (0: any; SO_REUSEADDR, so
// a port just freed by a reset can be taken again) to `to_port` of 127.0.0.1; -1 on failure.
inline int connect_loopback(std::uint16_t to_port, std::uint16_t from_port = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(from_port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (address.sin_port = htons(to_port),
         ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace orvane::testing_support
