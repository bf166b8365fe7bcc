// The work behind POST /start: the digest check, then the launch.
//
// Usage: the service wires it into its RouteHandlers (service_routes.hpp) with the allowed
// program of the build; tests may pass another.
//
//   const std::string reply = start_program({path, arg}, allowed_program(), peer, owner);
//
// Each decision is written to the audit trail (audit_sink.hpp) with the caller's identity:
// `owner` is what the kernel said of the client's socket when the request arrived, completed
// before the work (see caller_identity.hpp); without them the caller is "unknown". Neither the
// lookup nor the record changes the reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/hub/control/peer_address.hpp"
#include "service/hub/admission/start_params.hpp"

namespace orvane::hub {

// The one program the start handler may launch.
struct AllowedProgram {
    std::string_view sha256;  // 64 lowercase hex characters
    std::uint64_t size;       // a file of any other size is refused without being read
};

// The start handler: hashes the file at params.path; launches it with params.arg when it is
// `allowed` (size and digest), else returns the refusal message. The text is the reply.
std::string start_program(const StartParams& params, const AllowedProgram& allowed,
                          const std::optional<PeerAddress>& peer = std::nullopt, const SocketOwner& owner = {});

}  // namespace orvane::hub
