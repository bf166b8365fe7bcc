// The program entry of each platform's service host; main() only calls it.
#pragma once

namespace orvane::service {

// Runs the service as this platform hosts services and returns the exit status.
int program_entry();

}  // namespace orvane::service
