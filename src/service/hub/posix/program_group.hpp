// The control group of the launched programs, when the service has a subtree of its own.
//
// Under systemd with Delegate=yes the service's unit group is handed to the service's own user.
// The service then moves itself into the leaf "service" of that group and puts every program it
// launches into the leaf "program", so that a later instance finds the programs by membership
// of that leaf alone (survivors.cpp). Elsewhere (run by hand) there is no such group.
//
// For the posix back-end only (child_process.cpp, survivors.cpp).
#pragma once

namespace orvane::hub {

// The program group's cgroup.procs, open for writing (close-on-exec), or -1 when there is no
// program group. Set up once by adopt_survivors, before the first launch.
int program_group_procs() noexcept;

}  // namespace orvane::hub
