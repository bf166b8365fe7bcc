// The two socket steps whose system calls differ by platform: creating the listening
// socket so that launched programs never inherit it, and accepting connections likewise.
#pragma once

#include <functional>
#include <optional>

#include "asio_beast.hpp"

namespace orvane::hub::net {

// Creates a non-inheritable IPv4 socket, binds it to `endpoint` (exclusively: another listener
// on the port makes it fail), listens with `backlog`, switches it to non-blocking mode and
// registers it with the runtime. A failure's value() is the platform's own code (errno, or
// the Winsock error), as os_error_text expects.
boost::system::error_code open_listener(Acceptor& acceptor, const tcp::endpoint& endpoint, int backlog);

// The client's address comes with the connection where the accept itself reports it (saving a
// getpeername per connection); it is empty when it could not be read.
using accept_handler = std::function<void(boost::system::error_code, Socket, std::optional<tcp::endpoint> remote)>;

// Accepts one connection, non-inheritable, non-blocking and with TCP_NODELAY, onto `executor`;
// calls `handler` once. A connection
// already waiting may be handed over inside the call, on the calling thread: call it only from
// the thread that runs `executor`.
void async_accept_one(Acceptor& acceptor, const Executor& executor, accept_handler handler);

}  // namespace orvane::hub::net
