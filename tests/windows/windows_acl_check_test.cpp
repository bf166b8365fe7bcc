// Who the Windows launch checks trust to change a program's folders, with the real SIDs: the
// system, the administrators, the installer's service and the service itself.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <utility>

#include "service/hub/platform/windows/acl_check.hpp"
#include "service/hub/platform/windows/service_sid.hpp"

namespace orvane::hub {
namespace {

TEST(WindowsAcl, TrustedWritersAreTheSystemTheAdministratorsTheInstallerAndTheServiceItself) {
    // NT SERVICE\TrustedInstaller, computed the way the service's own SID is.
    auto installer = windows::service_sid(L"TrustedInstaller");
    ASSERT_TRUE(installer.has_value());
    LPSTR text = nullptr;
    ASSERT_TRUE(::ConvertSidToStringSidA(installer->data(), &text));
    EXPECT_STREQ(text, "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464");
    ::LocalFree(text);
    auto own = windows::service_sid(L"OrvaneHelperService");
    ASSERT_TRUE(own.has_value());
    auto lower = windows::service_sid(L"orvanehelperservice");  // the name counts in capitals
    ASSERT_TRUE(lower.has_value());
    EXPECT_EQ(*own, *lower);

    const std::pair<const char*, bool> cases[] = {
        {"S-1-5-18", true},       // SYSTEM
        {"S-1-5-32-544", true},   // Administrators
        {"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", true},  // TrustedInstaller
        {"S-1-5-19", false},      // LocalService: shared with many system services
        {"S-1-5-20", false},      // NetworkService: likewise
        {"S-1-1-0", false},       // Everyone
        {"S-1-5-11", false},      // Authenticated Users
        {"S-1-5-32-545", false},  // Users
    };
    for (const auto& [sid_text, trusted] : cases) {
        PSID sid = nullptr;
        ASSERT_TRUE(::ConvertStringSidToSidA(sid_text, &sid)) << sid_text;
        EXPECT_EQ(windows::trusted_writer(sid), trusted) << sid_text;
        ::LocalFree(sid);
    }
    EXPECT_TRUE(windows::trusted_writer(own->data())) << "the service's own SID";
}

}  // namespace
}  // namespace orvane::hub
