// The work behind the routes that act: the digest check and launch, and stop.
#pragma once

#include <string>

#include "start_params.hpp"

namespace orvane::hub {

// The start handler: hashes the file at params.path; launches it with params.arg when the
// digest is ALLOWED_PROGRAM_SHA256, else returns the refusal message. The text is the reply.
std::string start_program(const StartParams& params);

// The stop handler: ends the launched program, if any. The reply text is always empty.
std::string stop_program();

}  // namespace orvane::hub
