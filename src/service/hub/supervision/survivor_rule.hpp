// Which processes in a control group are programs an earlier instance of the service launched,
// and may therefore be adopted (and later ended) by this instance.
//
// A service run under a supervisor that leaves the launched program running when the service
// dies (a restart after a crash) finds that program again in a control group. Which group, and
// so which rule, depends on what the service could set up:
//
// - ProgramGroup: the service has a subtree of its own (systemd with Delegate=yes) and put each
//   program it launched into a leaf that holds nothing else but what those programs started.
//   Membership decides: every member running the allowed program is one, whatever else the
//   leaf holds (a helper a program started, still running after the program ended, is the
//   program's business and never turns adoption off).
// - ServiceGroup: the programs stayed in the service's own group, which can also be one the
//   service shares with unrelated processes (run by hand from a terminal, the group is the login
//   session's), and ending one of those would be a serious fault. So the rule is conservative:
//   the group must hold nothing but the service, copies of the allowed program, and processes
//   those copies started, as far as live parent links show. Otherwise nothing is adopted.
//
// In both, the root group ("/") is never the service's own, and a process that was found in
// another group when it was examined is no member (its pid was reused between the listing and
// the examination).
//
// Pure logic: the platform back-end reads the group and the processes and passes them here.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace orvane::hub {

enum class GroupRule : std::uint8_t { ProgramGroup, ServiceGroup };

struct GroupMember {
    long pid = 0;
    long parent = 0;            // its parent's process id
    bool runs_program = false;  // runs the allowed program under the service's own account
    bool in_group = true;       // still in the group when examined, after it was opened
};

// The pids to adopt, in the order given: every member that runs the allowed program and was
// not started by another member running it (its descendants are its own business, as they are
// when the service stops a program it launched itself). Empty when `group_path` is the root
// ("/") or empty. Under ServiceGroup also empty when any member other than `self` neither runs
// the program nor descends from a member that does. Members started by `self` are the
// service's own and are never adopted; `self` itself may or may not be listed.
std::vector<long> survivors_to_adopt(GroupRule rule, std::string_view group_path, long self,
                                     std::span<const GroupMember> members);

}  // namespace orvane::hub
