// Which processes in a control group are programs an earlier instance of the service launched,
// and may therefore be adopted (and later ended) by this instance.
//
// A service run under a supervisor that leaves the launched program running when the service
// dies (a restart after a crash) finds that program again in a control group. Which group, and
// so which rule, depends on what the service could set up:
//
// - ProgramGroup: the service has a subtree of its own (systemd with Delegate=yes) and put each
//   program it launched into a leaf that holds nothing else but what those programs started.
//   Membership decides: everything in the leaf was launched by the service or started by what
//   it launched, so every member whose parent is not itself a member is adopted, whatever it
//   runs (the program of an earlier build that allowed another program, under an earlier
//   service account, or a helper that outlived its program), and a stop ends it.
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

// What was decided about one member that could be a survivor.
struct SurvivorVerdict {
    long pid = 0;
    bool adopt = false;
    // Adopted: what it runs, "allowed-program" or "other-program". Not adopted: why,
    // "shared-group" (the service's group holds a process of someone else).
    std::string_view what;

    bool operator==(const SurvivorVerdict&) const = default;
};

// The verdicts, in the order given, for the members that are the tops of launched programs'
// trees: under ProgramGroup every member whose parent is no member; under ServiceGroup every
// member that runs the allowed program and was not started by another member running it
// (what a program started goes with it when it is ended). Nothing when `group_path` is the root
// ("/") or empty. Under ServiceGroup, when any member other than `self` neither runs the program
// nor descends from a member that does, each such top is not adopted ("shared-group"). Members
// started by `self` are the service's own and never judged; `self` itself may be listed.
std::vector<SurvivorVerdict> judge_group_members(GroupRule rule, std::string_view group_path, long self,
                                                 std::span<const GroupMember> members);

}  // namespace orvane::hub
