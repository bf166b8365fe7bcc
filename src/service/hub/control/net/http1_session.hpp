// One HTTP/1.0 or HTTP/1.1 connection: reads request heads (and a start request's body),
// takes them through the RequestFront and writes the replies back in order, one request at
// a time.
//
// The states of a connection, each with its deadline on the connection's one timer:
//
//   (first bytes) (HEAD_TIMEOUT) while they may still be the HTTP/2 preface, more are read;
//                                the whole preface hands the connection to an HTTP/2 session.
//   READ_HEAD    (HEAD_TIMEOUT)  a malformed or oversized head: a 400 or 431 reply, then close.
//                                Else front.head(): a Reply -> WRITE; Accepted -> ANSWER;
//                                NeedsBody -> READ_BODY (a declared length over the limit is
//                                refused at once, unread, and the connection closes after it).
//   READ_BODY    (BODY_TIMEOUT)  after a "100 Continue" when the client asked for one. Then
//                                front.body(): Accepted -> ANSWER; a refusal -> WRITE.
//   ANSWER       (none)          front.answer(): a reply at once -> WRITE, or work on the
//                                workers; a client that leaves before its work has begun
//                                cancels it and the connection closes. Its reply -> WRITE.
//   WRITE        (WRITE_TIMEOUT) the reply. Keep-alive: SKIP_BODY if a body was left unread,
//                                else READ_HEAD. Otherwise CLOSE.
//   SKIP_BODY    (BODY_TIMEOUT)  reads past the unread body -> READ_HEAD.
//   CLOSE        (LINGER_TIMEOUT) at once when the client asked for it and all of its request
//                                was read; else half-close and read on until the client closes.
//
// A time-out, a reset, or an eviction to make room for a new connection ends any state.
#pragma once

#include <optional>

#include "service/hub/control/peer_address.hpp"
#include "asio_beast.hpp"
#include "connection_registry.hpp"
#include "limits.hpp"
#include "request_front.hpp"

namespace orvane::hub::net {

// Serves the connection until the client closes it, an error or a time-out ends it; one that
// opens with the HTTP/2 preface is handed to serve_http2 with `h2_limits`. Handlers that may
// block run on the front's workers; a client that closes the connection before its work has
// begun cancels it. `peer` is the connection's two ends as accepted (empty when they could not
// be read); `slot` registers the connection for the connection cap.
void serve_http1(Socket socket, std::optional<PeerAddress> peer, RequestFront front, ConnectionSlot slot,
                 const Http2Limits& h2_limits);

}  // namespace orvane::hub::net
