// Programs that an earlier instance of the service launched and that still run.
//
// A supervisor may restart the service after it died (a crash, a kill) while leaving the
// program it had launched running, and the new instance would then start a second copy.
// adopt_survivors finds such programs so that the slot (child_slot.hpp) can treat them as its
// own: a stop ends them, and so does the next launch before it creates the new program.
// Their standard error cannot be captured again: its reader died with the earlier instance.
//
// posix: the service's own control group (cgroup v2) lists them; see survivor_rule.hpp for
// which members are adopted and when none are. windows: the job object the service assigns
// each launched program to, re-opened by its fixed name.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "child_process.hpp"

namespace orvane::hub {

// What the search for survivors tells, each as it is decided. Any may be empty.
struct SurvivorEvents {
    // A process adopted, and what it runs ("allowed-program", "other-program", or on windows
    // "job-member").
    std::function<void(long pid, std::string_view found)> adopted;
    // A process found that could be a survivor and is not adopted, and why; pid 0 when the
    // reason concerns the whole group ("too-many-processes").
    std::function<void(long pid, std::string_view reason)> not_adopted;
    // Launched programs cannot be kept where a later instance finds them (posix: the group is
    // delegated but its programs' leaf cannot be set up, and then every launch fails).
    std::function<void(std::string_view reason, std::string_view error)> unavailable;
};

// Opens every survivor for ending. Never fails: what cannot be found or opened (no control
// group of the service's own, no job, an older kernel) gives no survivor. Does not end them.
std::vector<ChildProcess> adopt_survivors(const SurvivorEvents& events = {});

}  // namespace orvane::hub
