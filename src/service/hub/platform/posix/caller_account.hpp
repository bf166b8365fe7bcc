// The account a socket owner's uid stands for, on Linux.
//
// A uid that an account has (the user database knows it) is that account. A uid inside an
// account's subordinate range (/etc/subuid) is that account: the account can hand its sockets to
// any uid of its range from a user namespace of its own. Any other uid belongs to no account,
// and all such uids are one caller between them.
//
// The ranges are read when first needed and again whenever the file changes (its inode, size,
// or change or modification time), which is checked on every lookup with one stat(), and on
// every lookup within two seconds of a change (a change within the same clock tick keeps the
// times); a missing file means no ranges. Reading is bounded (subordinate_ranges.hpp); owners named by name are
// looked up once per reading, and a name that no account has gives its range to no account.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/hub/audit/subordinate_ranges.hpp"

namespace orvane::hub {

class AccountMap {
public:
    explicit AccountMap(std::string subuid_path, SubordinateRangeLimits limits = {});

    // The account's uid for `uid` (itself, or its range's owner), or nothing when no account
    // has it. Thread-safe.
    std::optional<std::uint32_t> account_of(std::uint32_t uid);

private:
    struct Stamp {
        bool present = false;
        unsigned long long device = 0, inode = 0, size = 0;
        long long mtime_ns = 0, ctime_ns = 0;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };
    struct OwnedRange {
        std::uint32_t first;
        std::uint32_t count;
        std::uint32_t owner;
    };
    // With mutex_ held: reads the ranges again if the file is not the one read last.
    void refresh();

    std::string path_;
    SubordinateRangeLimits limits_;
    std::mutex mutex_;
    bool loaded_ = false;
    bool settled_ = false;  // read more than two seconds after its last change
    Stamp stamp_;
    std::vector<OwnedRange> ranges_;  // in the file's order, owners resolved
};

// The system's map, of /etc/subuid.
AccountMap& system_accounts();

}  // namespace orvane::hub
