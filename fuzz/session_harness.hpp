// Runs the service's connection code on bytes instead of a network peer: one end of a
// local socket pair is handed to the same entry the accept loop uses, the other end gets
// the input and is then half-closed, and everything the session writes back is returned.
// The route handlers are stubs, so no input can launch anything.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/hub/control/net/serve_hub.hpp"

namespace orvane::fuzz {

inline const hub::RouteHandlers& stub_handlers() {
    static const hub::RouteHandlers handlers{
        .ping_text = std::string(64, 'a'),
        .start = [](const hub::StartParams&, const std::optional<hub::PeerAddress>&, const hub::SocketOwner&) {
            return std::string();
        },
        .stop = [](const std::optional<hub::PeerAddress>&, const hub::SocketOwner&) { return std::string(); },
        .logs = [] { return std::make_shared<const std::string>("line one\nline two"); },
    };
    return handlers;
}

inline void drain(int fd, std::string& out) {
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// The session must end by itself once the peer has sent everything and closed its side;
// a session still running after that is a leak of a connection, so it aborts.
inline std::string run_session(std::string_view input) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    // Large enough for every input the fuzzer makes, so writing it all first cannot block.
    const int size = 1 << 20;
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);

    hub::net::asio::io_context context;
    hub::net::Socket socket(context);
    boost::system::error_code ec;
    socket.assign(hub::net::tcp::v4(), fds[0], ec);
    if (ec) std::abort();
    // Shared by every input; the stub handlers return at once. A session holds its context's
    // work while a handler runs, so run_for below waits for the reply.
    static hub::net::BlockingWork work(hub::net::BlockingWorkLimits{1, 16, 16});
    hub::serve_connection(std::move(socket), stub_handlers(), work);

    std::string_view left = input;
    while (!left.empty()) {
        const ssize_t n = ::write(fds[1], left.data(), left.size());
        if (n <= 0) break;
        left.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(fds[1], SHUT_WR);

    // The socket buffers hold every reply these inputs can cause, so the session never
    // waits for this side to read.
    context.run_for(std::chrono::seconds(5));
    if (!context.stopped()) std::abort();
    std::string out;
    drain(fds[1], out);
    ::close(fds[1]);
    return out;
}

}  // namespace orvane::fuzz
