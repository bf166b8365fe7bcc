#include "service/hub/control/net/listen_socket.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "service/hub/platform/posix/unique_fd.hpp"

namespace orvane::hub::net {

boost::system::error_code open_listener(Acceptor& acceptor, const tcp::endpoint& endpoint, int backlog) {
    posix::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return {errno, boost::system::system_category()};
    boost::system::error_code ec;
    acceptor.assign(tcp::v4(), fd.get(), ec);
    if (ec) return ec;
    // The acceptor owns it now.
    fd.release();
    // On Linux, connections that this service closed linger in TIME_WAIT on the port, and
    // without SO_REUSEADDR a restarted service could not bind for a minute. Here the option
    // only permits that; a port another socket listens on stays refused. (Windows' bind
    // behaves like this by default, and there the option means something else.)
    acceptor.set_option(Acceptor::reuse_address(true), ec);
    if (ec) return ec;
    // Replies go out as soon as they are written, not held back for the acknowledgement of an
    // earlier one. Linux gives an accepted connection this option of its listener, so it is
    // set once here rather than on every connection.
    acceptor.set_option(tcp::no_delay(true), ec);
    if (ec) return ec;
    if (acceptor.bind(endpoint, ec); ec) return ec;
    if (acceptor.listen(backlog, ec); ec) return ec;
    if (acceptor.non_blocking(true, ec); ec) return ec;
    acceptor.local_endpoint(ec);
    return ec;
}

namespace {

// accept4 sets close-on-exec atomically, so a launch on another thread can never
// inherit the connection between the accept and a later fcntl.
void try_accept(Acceptor& acceptor, const Executor& executor, accept_handler handler) {
    for (;;) {
        tcp::endpoint remote;
        socklen_t remote_size = static_cast<socklen_t>(remote.capacity());
        posix::UniqueFd fd(
            ::accept4(acceptor.native_handle(), remote.data(), &remote_size, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (fd) {
            boost::system::error_code ec;
            Socket socket(executor);
            socket.assign(tcp::v4(), fd.get(), ec);
            if (ec) {
                fd.reset();  // before the handler runs, however long it takes
                return handler(ec, Socket(executor), std::nullopt);
            }
            // The socket owns it now.
            fd.release();
            std::optional<tcp::endpoint> peer;
            if (remote_size <= remote.capacity() && remote.data()->sa_family == AF_INET) {
                remote.resize(remote_size);
                peer = remote;
            }
            return handler({}, std::move(socket), peer);
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            acceptor.async_wait(Acceptor::wait_read,
                                [&acceptor, executor, handler = std::move(handler)](boost::system::error_code ec) mutable {
                                    if (ec) return handler(ec, Socket(executor), std::nullopt);
                                    try_accept(acceptor, executor, std::move(handler));
                                });
            return;
        }
        return handler(boost::system::error_code(errno, boost::system::system_category()), Socket(executor), std::nullopt);
    }
}

}  // namespace

void async_accept_one(Acceptor& acceptor, const Executor& executor, accept_handler handler) {
    try_accept(acceptor, executor, std::move(handler));
}

}  // namespace orvane::hub::net
