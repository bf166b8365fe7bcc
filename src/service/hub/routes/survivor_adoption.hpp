// The programs an earlier instance of the service left running, taken over at start.
//
// Usage (a service host, before it reports ready):
//
//   adopt_and_record_survivors();
#pragma once

namespace orvane::hub {

// Adopts the programs an earlier instance of the service left running, before the service
// reports ready, so that each one's end is recorded when it happens ("stopped ... cause=exited"),
// however soon, and a start replaces it and a stop ends it. Records each process adopted
// ("adopted pid=N found=allowed-program|other-program"), each one found and not adopted
// ("not-adopted [pid=N] reason=..."), and once a programs' control group that cannot be used
// ("adoption-unavailable reason=program-leaf error=..."). Once per process.
void adopt_and_record_survivors();

}  // namespace orvane::hub
