// One cleartext HTTP/2 connection (prior knowledge). nghttp2 handles frames, HPACK and
// flow control; this glue moves bytes between it and the socket and takes each stream's
// request through the RequestFront: its head once the header block is complete, its body
// once the stream ends, and a handler that acts only after the whole request has arrived.
#pragma once

#include <optional>

#include "service/hub/control/peer_address.hpp"
#include "asio_beast.hpp"
#include "connection_registry.hpp"
#include "limits.hpp"
#include "request_front.hpp"

namespace orvane::hub::net {

// The 24-byte client connection preface that selects HTTP/2.
inline constexpr std::string_view H2_PREFACE{"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 24};

// Serves the connection until the client or an error ends it. `already_read` holds the
// bytes read while looking for the preface, preface included; `peer` the connection's two ends
// as accepted. Handlers that may block run
// on the front's workers, so one slow stream does not hold up the others; a stream reset or
// closed before its work has begun cancels it. `slot` registers the connection for the connection cap;
// `limits` are the time limits and the reply budget.
void serve_http2(Socket socket, std::optional<PeerAddress> peer, beast::flat_buffer already_read,
                 RequestFront front, ConnectionSlot slot = {}, const Http2Limits& limits = {});

}  // namespace orvane::hub::net
