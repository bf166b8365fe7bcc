// Which members of the service's control group are adopted as survivors of an earlier instance.
#include "service/hub/supervision/survivor_rule.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::hub {
namespace {

constexpr long SELF = 500;
constexpr long REAPER = 1;  // where a program goes when the service that started it dies

GroupMember program(long pid, long parent = REAPER) { return {pid, parent, true}; }
GroupMember other(long pid, long parent = REAPER) { return {pid, parent, false}; }
// Listed in the group, but found in another one once opened: the pid was reused meanwhile.
GroupMember moved(GroupMember m) {
    m.in_group = false;
    return m;
}

struct Case {
    const char* name;
    std::string group;
    std::vector<GroupMember> members;
    std::vector<long> adopted;
};

std::vector<long> adopted(GroupRule rule, const std::string& group, const std::vector<GroupMember>& members) {
    std::vector<long> pids;
    for (const SurvivorVerdict& v : judge_group_members(rule, group, SELF, members)) {
        if (v.adopt) pids.push_back(v.pid);
    }
    return pids;
}

void check(GroupRule rule, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(adopted(rule, c.group, c.members), c.adopted);
    }
}

// The service's own group, its parent links the only evidence (run by hand, or no delegation).
TEST(SurvivorRule, InTheServicesGroupAdoptsOnlyTopProgramsAndOnlyIfNothingElseIsThere) {
    check(GroupRule::ServiceGroup, {
        {"the survivor", "/system.slice/x.service", {other(SELF), program(10)}, {10}},
        {"self not listed", "/x.service", {program(10)}, {10}},
        {"nothing left", "/x.service", {other(SELF)}, {}},
        {"two survivors", "/x.service", {program(10), program(20, 7)}, {10, 20}},
        // What the program started is its own business, as on an ordinary stop.
        {"program's helper", "/x.service", {program(10), other(11, 10), other(12, 11)}, {10}},
        {"program's own copy", "/x.service", {program(10), program(11, 10)}, {10}},
        {"helper listed first", "/x.service", {other(11, 10), program(10)}, {10}},
        // The service's own children are never survivors, whatever they run.
        {"own children", "/x.service", {other(SELF, 1), program(30, SELF), other(31, SELF), program(10)}, {10}},
        // Anything else in the group means it is shared (run by hand in a login session).
        {"shared group", "/user.slice/session-2.scope", {other(SELF), program(10), other(40)}, {}},
        {"helper of an outsider", "/x.service", {program(10), other(40), other(41, 40)}, {}},
        {"program under another account", "/x.service", {other(10)}, {}},
        // The root group holds every process not placed elsewhere: never the service's own.
        {"root group", "/", {program(10)}, {}},
        {"no group", "", {program(10)}, {}},
        {"parent loop", "/x.service", {other(11, 12), other(12, 11)}, {}},
        // A helper the program started outlives it and is handed to the reaper: it looks like
        // a process of someone else, and the survivor is not adopted (the program group's rule
        // below has no such gap).
        {"helper of an ended program", "/x.service", {program(10), other(11, REAPER)}, {}},
        // A pid reused between the listing and the open, by a process of another group.
        {"reused by a program elsewhere", "/x.service", {moved(program(10))}, {}},
        {"reused by an outsider elsewhere", "/x.service", {program(10), moved(other(40))}, {10}},
    });
}

// The leaf that holds only launched programs and what they started: membership decides, and
// every top of a tree there is adopted, whatever it runs and under whichever account.
TEST(SurvivorRule, InTheProgramGroupAdoptsTheTopOfEveryTree) {
    const std::string group = "/system.slice/x.service/program";
    check(GroupRule::ProgramGroup, {
        {"the survivor", group, {program(10)}, {10}},
        {"two survivors", group, {program(10), program(20, 7)}, {10, 20}},
        {"program's helper", group, {program(10), other(11, 10)}, {10}},
        {"program's own copy", group, {program(10), program(11, 10)}, {10}},
        // What an ended program started is left in the leaf: ended like a program.
        {"helper of an ended program", group, {program(10), other(11, REAPER)}, {10, 11}},
        {"only helpers", group, {other(11), other(12, 11)}, {11}},
        // A program of a build that allowed another one, or run by an earlier service account.
        {"another program, or another account", group, {other(10)}, {10}},
        {"own children", group, {program(30, SELF), other(SELF, 1)}, {}},
        {"reused by a program elsewhere", group, {moved(program(10)), program(20)}, {20}},
        {"root group", "/", {program(10)}, {}},
        {"no group", "", {program(10)}, {}},
    });
}

// What the trail is told of each top: what an adopted one runs, why one is left alone.
TEST(SurvivorRule, VerdictsSayWhatWasFoundOrWhyItWasLeft) {
    using V = SurvivorVerdict;
    EXPECT_EQ(judge_group_members(GroupRule::ProgramGroup, "/x.service/program", SELF,
                                  std::vector{program(10), other(20), other(21, 20)}),
              (std::vector<V>{{10, true, "allowed-program"}, {20, true, "other-program"}}));
    EXPECT_EQ(judge_group_members(GroupRule::ServiceGroup, "/user.slice/session-2.scope", SELF,
                                  std::vector{program(10), other(40), program(11, 10)}),
              (std::vector<V>{{10, false, "shared-group"}}));
}

}  // namespace
}  // namespace orvane::hub
