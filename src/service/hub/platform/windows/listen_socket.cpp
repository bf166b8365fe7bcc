#include "service/hub/control/net/listen_socket.hpp"

#include <winsock2.h>
#include <windows.h>

namespace orvane::hub::net {

boost::system::error_code open_listener(Acceptor& acceptor, const tcp::endpoint& endpoint, int backlog) {
    SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET && ::WSAGetLastError() == WSAEINVAL) {
        // Systems that predate WSA_FLAG_NO_HANDLE_INHERIT refuse it: create plainly, then clear the flag.
        s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
        if (s != INVALID_SOCKET &&
            !::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0)) {
            const DWORD error = ::GetLastError();
            ::closesocket(s);
            return {static_cast<int>(error), boost::system::system_category()};
        }
    }
    if (s == INVALID_SOCKET) return {::WSAGetLastError(), boost::system::system_category()};
    // Without it, another program may bind the same address and port with SO_REUSEADDR and
    // take over connections meant for the service. Set before the bind, as it must be.
    const BOOL exclusive = TRUE;
    if (::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive) != 0) {
        const int error = ::WSAGetLastError();
        ::closesocket(s);
        return {error, boost::system::system_category()};
    }
    boost::system::error_code ec;
    acceptor.assign(tcp::v4(), s, ec);
    if (ec) {
        ::closesocket(s);
        return ec;
    }
    if (acceptor.bind(endpoint, ec); ec) return ec;
    if (acceptor.listen(backlog, ec); ec) return ec;
    if (acceptor.non_blocking(true, ec); ec) return ec;
    acceptor.local_endpoint(ec);
    return ec;
}

void async_accept_one(Acceptor& acceptor, const Executor& executor, accept_handler handler) {
    acceptor.async_accept(executor, [handler = std::move(handler), executor](boost::system::error_code ec,
                                                                            Socket socket) mutable {
        std::optional<tcp::endpoint> remote;
        if (!ec) {
            // Accepted sockets inherit the listener's flags only on some systems; clear it here,
            // and the launch's handle list guards the remaining window.
            ::SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(socket.native_handle())), HANDLE_FLAG_INHERIT, 0);
            // Replies go out as soon as they are written (the posix listener sets this once, for
            // all its connections).
            boost::system::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            boost::system::error_code remote_ec;
            const tcp::endpoint endpoint = socket.remote_endpoint(remote_ec);
            if (!remote_ec) remote = endpoint;
        }
        handler(ec, std::move(socket), remote);
    });
}

}  // namespace orvane::hub::net
