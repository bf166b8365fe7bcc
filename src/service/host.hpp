// The program entry of each platform's service host; main() only calls it.
#pragma once

namespace orvane::service {

// Runs the service as this platform hosts services and returns the exit status. The arguments
// are main()'s.
int program_entry(int argc, char** argv);

}  // namespace orvane::service
