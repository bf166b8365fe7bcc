/*
 * Ties the route handlers to one allowed program, so the digest that ping reports is the one a
 * start is checked against.
 */
#include "service_routes.hpp"

#include "service/hub/supervision/log_buffer.hpp"
#include "service/hub/build_config.hpp"

namespace orvane::hub {

const AllowedProgram& allowed_program() noexcept {
    static constexpr AllowedProgram allowed{ALLOWED_PROGRAM_SHA256, ALLOWED_PROGRAM_SIZE};
    return allowed;
}

const RouteHandlers& service_route_handlers() {
    // Built once, on the first call; the lambdas capture nothing, so they hold no reference that
    // could outlive its target.
    static const RouteHandlers handlers{
        .ping_text = std::string(allowed_program().sha256),
        .start = [](const StartParams& params, const std::optional<PeerAddress>& peer, const SocketOwner& owner) {
            return start_program(params, allowed_program(), peer, owner);
        },
        .stop = [](const std::optional<PeerAddress>& peer, const SocketOwner& owner) { return stop_program(peer, owner); },
        .logs = [] { return log_snapshot(); },
    };
    return handlers;
}

}  // namespace orvane::hub
