// The account a socket owner's uid stands for: itself when an account has it, the owner of the
// subordinate range that holds it, or none; the ranges are read again when the file changes.
#include <gtest/gtest.h>

#include <pwd.h>

#include <optional>

#include "../support/test_files.hpp"
#include "service/hub/platform/posix/caller_account.hpp"

namespace orvane::hub {
namespace {

using orvane::testing_support::TempDir;
using orvane::testing_support::write_file;

// A uid no account has, nor any range of the test files.
constexpr std::uint32_t STRAY = 3999999999u;

TEST(CallerAccount, MapsAUidToItsAccountOrToNone) {
    ASSERT_EQ(::getpwuid(STRAY), nullptr) << "the test's stray uid has an account here";
    ASSERT_NE(::getpwnam("root"), nullptr);
    TempDir dir;
    write_file(dir / "subuid",
               "root:200000:100\n"
               "4242:300000:10\n"
               "no-such-account-here:400000:10\n"
               "bad line\n"
               "root:299999:2\n");
    AccountMap map(dir / "subuid");
    const struct {
        const char* name;
        std::uint32_t uid;
        std::optional<std::uint32_t> account;
    } cases[] = {
        {"an account's own uid", 0, 0},
        {"first of a range named by name", 200000, 0},
        {"last of that range", 200099, 0},
        {"just past it", 200100, std::nullopt},
        {"a range owned by number (no account needed)", 300009, 4242},
        {"overlapping ranges: the first in the file", 300000, 4242},
        {"the later range where it does not overlap", 299999, 0},
        {"a range whose owner name no account has", 400001, std::nullopt},
        {"a uid of no account and no range", STRAY, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(map.account_of(c.uid), c.account) << c.name;
}

TEST(CallerAccount, ReadsTheRangesAgainWhenTheFileChanges) {
    TempDir dir;
    const std::string path = dir / "subuid";
    AccountMap map(path);
    EXPECT_EQ(map.account_of(500000), std::nullopt) << "no file: no ranges";

    write_file(path, "root:500000:10\n");
    EXPECT_EQ(map.account_of(500000), 0u) << "created";

    // Replaced the way the user tools do it: a new file renamed over the old one.
    write_file(dir / "subuid.new", "4242:500000:10\n");
    std::filesystem::rename(dir / "subuid.new", path);
    EXPECT_EQ(map.account_of(500000), 4242u) << "replaced";

    write_file(path, "4242:600000:10\n");
    EXPECT_EQ(map.account_of(500000), std::nullopt) << "rewritten in place";
    EXPECT_EQ(map.account_of(600000), 4242u);

    std::filesystem::remove(path);
    EXPECT_EQ(map.account_of(600000), std::nullopt) << "removed";
}

}  // namespace
}  // namespace orvane::hub
