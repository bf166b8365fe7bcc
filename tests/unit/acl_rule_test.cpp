// The rule on who may change the launched program and its folder.
#include "service/hub/admission/acl_rule.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace orvane::hub {
namespace {

constexpr std::uint32_t READ_EXECUTE = 0x001200a9;  // list, read, traverse, read attributes and control
constexpr std::uint32_t MODIFY = 0x001301bf;
constexpr std::uint32_t FULL = 0x001f01ff;

AceSummary allow(bool trusted, std::uint32_t mask, bool inherit_only = false) {
    return {true, inherit_only, trusted, mask};
}
AceSummary deny(bool trusted, std::uint32_t mask) { return {false, false, trusted, mask}; }

struct Case {
    const char* what;
    bool owner_trusted;
    bool has_dacl;
    std::vector<AceSummary> aces;
    bool changeable;
};

TEST(AclRule, OnlyTrustedPrincipalsMayChange) {
    const Case cases[] = {
        // A folder under Program Files: TrustedInstaller full, SYSTEM and Administrators modify
        // (full for what is created inside), Users read and execute, CREATOR OWNER inherit only.
        {"Program Files", true, true,
         {allow(true, FULL), allow(true, MODIFY), allow(true, 0x10000000, true), allow(true, MODIFY),
          allow(false, READ_EXECUTE), allow(false, 0x10000000, true), allow(false, READ_EXECUTE)},
         false},
        {"trusted principals only", true, true, {allow(true, FULL)}, false},
        {"an empty DACL grants nobody anything", true, true, {}, false},
        {"no DACL grants everyone everything", true, false, {}, true},
        {"owned by an ordinary user", false, true, {allow(true, FULL)}, true},
        {"Users may write", true, true, {allow(true, FULL), allow(false, READ_EXECUTE | 0x2)}, true},
        {"Authenticated Users may modify", true, true, {allow(true, FULL), allow(false, MODIFY)}, true},
        {"add a subfolder (append data)", true, true, {allow(false, READ_EXECUTE | 0x4)}, true},
        {"delete child", true, true, {allow(false, READ_EXECUTE | 0x40)}, true},
        {"delete", true, true, {allow(false, READ_EXECUTE | 0x10000)}, true},
        {"write DAC", true, true, {allow(false, 0x40000)}, true},
        {"write owner", true, true, {allow(false, 0x80000)}, true},
        {"generic write", true, true, {allow(false, 0x40000000)}, true},
        {"generic all", true, true, {allow(false, 0x10000000)}, true},
        {"write attributes and extended attributes only", true, true, {allow(false, READ_EXECUTE | 0x100 | 0x10)}, false},
        {"inherit-only write for others does not apply here", true, true, {allow(false, MODIFY, true)}, false},
        {"a deny before the allow is not weighed", true, true, {deny(false, FULL), allow(false, MODIFY)}, true},
        {"a deny alone grants nothing", true, true, {deny(false, FULL)}, false},
    };
    for (const auto& c : cases) {
        SecuritySummary security{c.owner_trusted, c.has_dacl, c.aces};
        EXPECT_EQ(changeable_by_others(security), c.changeable) << c.what;
    }
}

TEST(AclRule, ADriveRootMayLetOthersAddFoldersButNotDeleteOrRepermission) {
    constexpr std::uint32_t ADD_SUBFOLDER = 0x4;
    const Case cases[] = {
        // A default system drive: Authenticated Users may add folders (this folder only) and
        // modify what is created below (inherit only); Users read and execute.
        {"a default system drive", true, true,
         {allow(true, FULL), allow(true, FULL), allow(false, MODIFY, true), allow(false, ADD_SUBFOLDER),
          allow(false, READ_EXECUTE)},
         false},
        {"others may add files and folders", true, true, {allow(false, READ_EXECUTE | 0x2 | ADD_SUBFOLDER)}, false},
        {"others may delete what it holds", true, true, {allow(false, READ_EXECUTE | 0x40)}, true},
        {"others may change its permissions", true, true, {allow(false, 0x40000)}, true},
        {"others may take ownership", true, true, {allow(false, 0x80000)}, true},
        {"others have modify (delete child is not in it)", true, true, {allow(false, MODIFY)}, false},
        {"others have full control", true, true, {allow(false, FULL)}, true},
        {"generic all", true, true, {allow(false, 0x10000000)}, true},
        {"generic write", true, true, {allow(false, 0x40000000)}, true},
        {"owned by an ordinary user", false, true, {allow(true, FULL)}, true},
        {"no DACL", true, false, {}, true},
    };
    for (const auto& c : cases) {
        SecuritySummary security{c.owner_trusted, c.has_dacl, c.aces};
        EXPECT_EQ(changeable_by_others(security, PathPlace::DriveRoot), c.changeable) << c.what;
    }
    // The same default root is no place for the program itself: others may add to it.
    const std::vector<AceSummary> root{allow(true, FULL), allow(false, ADD_SUBFOLDER), allow(false, READ_EXECUTE)};
    EXPECT_TRUE(changeable_by_others({true, true, root}, PathPlace::ProgramOrFolder));
}

}  // namespace
}  // namespace orvane::hub
