#include "survivor_rule.hpp"

#include <unordered_map>

namespace orvane::hub {

std::vector<SurvivorVerdict> judge_group_members(GroupRule rule, std::string_view group_path, long self,
                                                 std::span<const GroupMember> members) {
    if (group_path.empty() || group_path == "/") return {};

    std::unordered_map<long, const GroupMember*> by_pid;
    for (const GroupMember& m : members) {
        if (m.in_group) by_pid.emplace(m.pid, &m);
    }

    // The nearest ancestor inside the group, walked by parent links; a cycle cannot occur
    // among live processes, but the walk is bounded by the group's size all the same.
    auto parent_in_group = [&](const GroupMember& m) -> const GroupMember* {
        auto it = by_pid.find(m.parent);
        return it == by_pid.end() || it->second == &m ? nullptr : it->second;
    };
    auto descends_from_program = [&](const GroupMember& m) {
        const GroupMember* at = parent_in_group(m);
        for (std::size_t steps = 0; at != nullptr && steps < members.size(); ++steps) {
            if (at->runs_program) return true;
            at = parent_in_group(*at);
        }
        return false;
    };

    std::vector<SurvivorVerdict> verdicts;
    bool shared = false;
    for (const GroupMember& m : members) {
        if (!m.in_group || m.pid == self || m.parent == self) continue;
        if (rule == GroupRule::ProgramGroup) {
            if (parent_in_group(m) == nullptr)
                verdicts.push_back({m.pid, true, m.runs_program ? "allowed-program" : "other-program"});
            continue;
        }
        const bool program_child = descends_from_program(m);
        // A process of someone else: the service's group is shared, not its own.
        if (!m.runs_program && !program_child) shared = true;
        if (m.runs_program && !program_child) verdicts.push_back({m.pid, true, "allowed-program"});
    }
    if (shared) {
        for (SurvivorVerdict& v : verdicts) v = {v.pid, false, "shared-group"};
    }
    return verdicts;
}

}  // namespace orvane::hub
