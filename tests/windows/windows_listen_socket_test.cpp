// The Windows listening socket claims its port for itself alone.
#include "windows_test_support.hpp"

#include "service/hub/control/net/listen_socket.hpp"

namespace orvane::hub {
namespace {

using namespace windows_testing;

TEST(WindowsListener, ClaimsItsPortExclusively) {
    Winsock winsock;
    ASSERT_TRUE(winsock.ok());
    net::asio::io_context io;
    net::Acceptor acceptor(io.get_executor());
    ASSERT_FALSE(net::open_listener(acceptor, {net::asio::ip::make_address_v4("127.0.0.1"), 0}, 8));
    BOOL exclusive = FALSE;
    int size = sizeof exclusive;
    ASSERT_EQ(::getsockopt(static_cast<SOCKET>(acceptor.native_handle()), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                           reinterpret_cast<char*>(&exclusive), &size),
              0)
        << ::WSAGetLastError();
    EXPECT_TRUE(exclusive);

    // Another socket that asks to share the address does not get the port.
    SOCKET other = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const BOOL reuse = TRUE;
    ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(acceptor.local_endpoint().port());
    EXPECT_NE(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::closesocket(other);
}

}  // namespace
}  // namespace orvane::hub
