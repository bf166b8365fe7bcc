// The control group of the launched programs, when the service has a subtree of its own, and
// ending a program's whole tree.
//
// Under systemd with Delegate=yes the service's unit group is handed to the service's own user.
// The service then moves itself into the leaf "service" of that group and puts every program it
// launches into the leaf "program", so that a later instance finds the programs by membership
// of that leaf alone (survivors.cpp), and a stop ends everything in it. Elsewhere (run by hand)
// there is no such group: each program leads a process group of its own instead, and a stop
// ends that process group.
//
// For the posix back-end only (child_process.cpp, survivors.cpp, program_group.cpp).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "service/hub/platform/posix/unique_fd.hpp"

namespace orvane::hub {

// The program group's cgroup.procs, open for writing (close-on-exec), or -1 when there is no
// program group. Set up once by adopt_survivors, before the first launch.
int program_group_procs() noexcept;

// Not 0 when the service's group is delegated but the programs' leaf could not be set up (the
// errno of the step that failed): every launch then fails rather than place a program where
// no later instance would find it.
int program_group_error() noexcept;

// Set once by adopt_survivors: the leaf's folder (open, close-on-exec) and its cgroup path
// as /proc/PID/cgroup shows it, the procs file the launches write to, or the error that kept
// the leaf from being set up. Both descriptors are kept open for the rest of the process.
void set_program_group(posix::UniqueFd folder_fd, std::string path, posix::UniqueFd procs_fd) noexcept;
void set_program_group_error(int error) noexcept;

// Ends the tree of the program `leader` (-1 when there is none), whose process id the caller
// knows to be unreused (its own uncollected child, or checked through a pidfd): with a program
// group, every process in the leaf (cgroup.kill where the kernel has it, else SIGKILL to each
// member until none is left), waiting until the leaf is empty; without one, the process group
// that `leader` leads, if it leads one, waiting until no live member is left. Either
// wait is bounded (a process that cannot be killed, as one of another account without
// cgroup.kill, is given up after about ten seconds). Returns how many processes it ended, `leader`
// included; `leader` itself is not collected.
std::size_t end_program_tree(pid_t leader);

}  // namespace orvane::hub
