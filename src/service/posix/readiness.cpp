/*
 * Sends one datagram through a Unix socket opened for it and closed straight after. The target
 * name is copied from the environment and its variable removed before the name is parsed, so a bad
 * address or a failed send cannot leave it behind.
 */
#include "service/posix/readiness.hpp"

#include <errno.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace orvane::service {

namespace {

constexpr char READY[] = "READY=1";

std::error_code send_ready(const std::string& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socklen_t length;
    if (name.size() >= 2 && name[0] == '@') {
        // Abstract name: a leading NUL in place of the '@', the rest exactly as given.
        if (name.size() > sizeof address.sun_path) return std::make_error_code(std::errc::filename_too_long);
        std::memcpy(address.sun_path + 1, name.data() + 1, name.size() - 1);
        // The length decides where an abstract name ends, so no terminator is counted: "@ab" gives
        // the offset of sun_path plus 3.
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    } else if (name.size() >= 2 && name[0] == '/') {
        // Stricter by one byte than the abstract case: a path also needs its terminating NUL,
        // which the zeroed address supplies.
        if (name.size() >= sizeof address.sun_path) return std::make_error_code(std::errc::filename_too_long);
        std::memcpy(address.sun_path, name.data(), name.size());
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
    } else {
        return std::make_error_code(std::errc::address_family_not_supported);
    }

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {errno, std::generic_category()};
    ssize_t sent;
    do {
        sent = ::sendto(fd, READY, sizeof READY - 1, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), length);
    } while (sent < 0 && errno == EINTR);
    // Saved before close, which may overwrite errno.
    const int error = sent < 0 ? errno : 0;
    ::close(fd);
    return {error, std::generic_category()};
}

}  // namespace

std::error_code notify_ready() {
    const char* value = ::getenv("NOTIFY_SOCKET");
    if (value == nullptr) return {};
    // Copied because unsetenv may invalidate the pointer getenv returned.
    const std::string name = value;
    ::unsetenv("NOTIFY_SOCKET");
    if (name.empty()) return {};
    return send_ready(name);
}

}  // namespace orvane::service
