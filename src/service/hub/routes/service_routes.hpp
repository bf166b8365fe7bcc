// The route handlers of the running service, wired in one place: /ping answers the allowed
// program's digest, /start checks files against that same program and launches it, /stop
// ends it and /logs reads the log buffer. The network layer receives them ready made.
//
// Usage (a service host):
//
//   serve_hub(runtime.context(), runtime.blocking_work(), service_route_handlers());
#pragma once

#include "service/hub/control/router.hpp"
#include "start_route.hpp"
#include "stop_route.hpp"

namespace orvane::hub {

// The one program this build may launch, fixed when the build was configured.
const AllowedProgram& allowed_program() noexcept;

// The handlers of the running service. They live as long as the process.
const RouteHandlers& service_route_handlers();

}  // namespace orvane::hub
