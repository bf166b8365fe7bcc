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

void check(GroupRule rule, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(survivors_to_adopt(rule, c.group, SELF, c.members), c.adopted);
    }
}

// The service's own group, its parent links the only evidence (run by hand, or no delegation).
TEST(SurvivorRuleTest, InTheServicesGroupAdoptsOnlyTopProgramsAndOnlyIfNothingElseIsThere) {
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

// The leaf that holds only launched programs and what they started: membership decides.
TEST(SurvivorRuleTest, InTheProgramGroupAdoptsEveryTopProgramWhateverElseIsThere) {
    const std::string group = "/system.slice/x.service/program";
    check(GroupRule::ProgramGroup, {
        {"the survivor", group, {program(10)}, {10}},
        {"two survivors", group, {program(10), program(20, 7)}, {10, 20}},
        {"program's helper", group, {program(10), other(11, 10)}, {10}},
        {"program's own copy", group, {program(10), program(11, 10)}, {10}},
        // What an ended program started stays behind and changes nothing.
        {"helper of an ended program", group, {program(10), other(11, REAPER)}, {10}},
        {"helper listed first", group, {other(11, REAPER), program(10, REAPER)}, {10}},
        {"only helpers", group, {other(11), other(12, 11)}, {}},
        {"program under another account", group, {other(10)}, {}},
        {"reused by a program elsewhere", group, {moved(program(10)), program(20)}, {20}},
        {"root group", "/", {program(10)}, {}},
        {"no group", "", {program(10)}, {}},
    });
}

}  // namespace
}  // namespace orvane::hub
