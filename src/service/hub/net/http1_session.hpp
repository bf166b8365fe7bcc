// One HTTP/1.0 or HTTP/1.1 connection: reads request heads (and a start request's body),
// hands them to the dispatch and writes the replies back in order.
#pragma once

#include <memory>

#include "../router.hpp"
#include "asio_beast.hpp"
#include "connection_registry.hpp"
#include "blocking_work.hpp"

namespace orvane::hub::net {

// Serves the connection until the client closes it, an error or a time-out ends it.
// `already_read` holds bytes read while looking for the HTTP/2 preface. Handlers that may
// block run on `work`; a client that closes the connection before its work has begun
// cancels it. `slot` registers the connection for the connection cap.
void serve_http1(tcp::socket socket, beast::flat_buffer already_read, const RouteHandlers& handlers,
                 BlockingWork& work, ConnectionSlot slot = {});

}  // namespace orvane::hub::net
