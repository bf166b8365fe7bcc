// What the listener hands over: a connection that a launched program cannot inherit, that
// never blocks the I/O thread, whose replies are not held back for an earlier one's
// acknowledgement (set once on the listener, which its connections inherit), and whose
// client address came with the accept.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <optional>

#include "service/hub/control/net/listen_socket.hpp"

namespace orvane::hub::net {
namespace {

TEST(ListenSocket, AcceptedConnectionIsCloseOnExecNonBlockingAndUnbuffered) {
    asio::io_context io;
    Acceptor acceptor(io);
    ASSERT_FALSE(open_listener(acceptor, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0), 4));
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());

    std::optional<Socket> accepted;
    std::optional<tcp::endpoint> remote;
    async_accept_one(acceptor, io.get_executor(),
                     [&](boost::system::error_code ec, Socket socket, std::optional<tcp::endpoint> from) {
                         ASSERT_FALSE(ec) << ec.message();
                         accepted.emplace(std::move(socket));
                         remote = from;
                     });
    io.run();
    ASSERT_TRUE(accepted);

    const int fd = accepted->native_handle();
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
    int no_delay = 0;
    socklen_t size = sizeof no_delay;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, &size), 0);
    EXPECT_EQ(no_delay, 1);
    ASSERT_TRUE(remote);
    EXPECT_EQ(*remote, client.local_endpoint());
}

}  // namespace
}  // namespace orvane::hub::net
