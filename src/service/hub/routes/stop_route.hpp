// The work behind POST /stop.
//
// Usage: the service wires it into its RouteHandlers (service_routes.hpp).
//
//   stop_program(peer, owner);   // the reply text, always empty
//
// The stop is written to the audit trail (audit_sink.hpp) with the caller's identity, as a
// start's decisions are (start_route.hpp).
#pragma once

#include <optional>
#include <string>

#include "service/hub/control/peer_address.hpp"

namespace orvane::hub {

// The stop handler: ends the launched program, if any. The reply text is always empty.
std::string stop_program(const std::optional<PeerAddress>& peer = std::nullopt, const SocketOwner& owner = {});

}  // namespace orvane::hub
