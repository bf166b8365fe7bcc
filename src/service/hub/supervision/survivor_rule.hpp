// Which processes in the service's control group are programs an earlier instance of the
// service launched, and may therefore be adopted (and later ended) by this instance.
//
// A service run under a supervisor that leaves the launched program running when the service
// dies (a restart after a crash) finds that program in its own control group. The group can
// also be one the service shares with unrelated processes (run by hand from a terminal, the
// group is the login session's), and ending one of those would be a serious fault. So the rule
// is conservative: the group must be one of the service's own, which means a group other
// than the root and holding nothing but the service, copies of the allowed program, and
// processes those copies started. Otherwise nothing is adopted at all.
//
// Pure logic: the platform back-end reads the group and the processes and passes them here.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace orvane::hub {

struct GroupMember {
    long pid = 0;
    long parent = 0;            // its parent's process id
    bool runs_program = false;  // runs the allowed program under the service's own account
};

// The pids to adopt, in the order given: every member that runs the allowed program and was
// not started by another member of the group (its descendants are its own business, as they
// are when the service stops a program it launched itself). Empty when `group_path` is the
// root ("/") or empty, or when any member other than `self` neither runs the program nor
// descends from a member that does. Members started by `self` are the service's own and are
// never adopted; `self` itself may or may not be listed.
std::vector<long> survivors_to_adopt(std::string_view group_path, long self, std::span<const GroupMember> members);

}  // namespace orvane::hub
