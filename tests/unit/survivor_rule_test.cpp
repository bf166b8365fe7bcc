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

TEST(SurvivorRuleTest, AdoptsOnlyTopProgramsAndOnlyInAGroupOfTheServicesOwn) {
    struct Case {
        const char* name;
        std::string group;
        std::vector<GroupMember> members;
        std::vector<long> adopted;
    };
    const std::vector<Case> cases = {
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(survivors_to_adopt(c.group, SELF, c.members), c.adopted);
    }
}

}  // namespace
}  // namespace orvane::hub
