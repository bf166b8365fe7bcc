// serve_hub: the HTTP control interface on HUB_ADDRESS. Accepts connections up to the
// connection cap, tells HTTP/2 (by its preface) from HTTP/1.x and hands each connection to
// its session, which takes its requests through one RequestFront (request_front.hpp).
//
// Usage (a service host; the handlers come ready made from service/hub/routes/service_routes.hpp):
//
//   Runtime runtime(processors);
//   if (auto failure = serve_hub(runtime.context(), runtime.blocking_work(), service_route_handlers()))
//       report(failure->message);
#pragma once

#include <optional>
#include <string>

#include "service/hub/control/router.hpp"
#include "asio_beast.hpp"
#include "blocking_work.hpp"
#include "connection_registry.hpp"
#include "limits.hpp"

namespace orvane::hub {

// Why serving never began: "error binding to 127.0.0.1:47890: " and the reason.
struct ListenerError {
    boost::system::error_code code;
    std::string message;
};

// Opens the listener on HUB_ADDRESS and serves every connection with `handlers` (which must
// outlive serving) on `runtime`, which the caller runs on exactly one thread (connections take
// no strand); handlers that block run on `work`, which must outlive every connection
// (service/runtime.hpp keeps that order). Blocks the calling thread while serving, which in
// normal operation lasts until the process ends. Returns the listener failure when serving
// never began, and nothing when the stream of accepted connections ended.
std::optional<ListenerError> serve_hub(boost::asio::io_context& runtime, net::BlockingWork& work,
                                       const RouteHandlers& handlers);

// Serves one already accepted connection: HTTP/2 when it opens with the preface, else HTTP/1.x.
// Its two ends (for the audit trail) are read from the socket; the accept loop passes the ones
// it already has instead.
// `work` runs the blocking route work. `slot` registers it for the connection cap (none
// outside the accept loop). The service always uses the default `h2_limits`; in-process
// tests pass shorter time limits.
void serve_connection(net::Socket socket, const RouteHandlers& handlers, net::BlockingWork& work,
                      net::ConnectionSlot slot = {}, const net::Http2Limits& h2_limits = {});

}  // namespace orvane::hub
