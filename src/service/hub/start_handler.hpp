// The work behind the routes that act: the digest check and launch, and stop.
//
// Each decision is written to the audit trail (audit_sink.hpp) with the caller's identity,
// looked up from `peer` before the work (see caller_identity.hpp); without a peer the caller
// is "unknown". Neither the lookup nor the record changes the reply.
#pragma once

#include <optional>
#include <string>

#include "peer_address.hpp"
#include "start_params.hpp"

namespace orvane::hub {

// The start handler: hashes the file at params.path; launches it with params.arg when the
// digest is ALLOWED_PROGRAM_SHA256, else returns the refusal message. The text is the reply.
std::string start_program(const StartParams& params, const std::optional<PeerAddress>& peer = std::nullopt);

// The stop handler: ends the launched program, if any. The reply text is always empty.
std::string stop_program(const std::optional<PeerAddress>& peer = std::nullopt);

}  // namespace orvane::hub
