// The subordinate uid ranges of the system's accounts (the "owner:first:count" lines of
// /etc/subuid), read as text. Pure: text in, ranges out; the posix back-end reads the file and
// resolves owner names (posix/caller_account.hpp).
//
// Why the service reads them: an account with a range can map the range's uids in a user
// namespace of its own and hand its sockets to any of them, so the uid the kernel reports as a
// socket's owner may be one of the account's many. The caller is the account that owns the range.
//
// Line form: owner ':' first ':' count, where owner is an account name or a uid (all digits),
// and first and count are decimal. Blank lines and lines starting with '#' are skipped; any
// other line that does not have that form (a field missing or extra, a number that is not one,
// a count of 0, a range reaching past the last uid 4294967294) is counted as bad and skipped.
// Bounded: text beyond `max_bytes` and lines beyond `max_ranges` are not read, and `truncated`
// says so; uids of ranges not read count as no account's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::hub {

struct SubordinateRange {
    std::string owner_name;                 // set when the owner is named
    std::optional<std::uint32_t> owner_id;  // set when the owner is given by number
    std::uint32_t first = 0;
    std::uint32_t count = 0;

    friend bool operator==(const SubordinateRange&, const SubordinateRange&) = default;
};

struct SubordinateRangeLimits {
    std::size_t max_bytes = std::size_t{1} << 20;  // a big site's file is a few hundred KiB
    std::size_t max_ranges = 65536;
};

struct SubordinateRanges {
    std::vector<SubordinateRange> ranges;  // in the file's order
    std::size_t bad_lines = 0;
    bool truncated = false;
};

SubordinateRanges parse_subordinate_ranges(std::string_view text, const SubordinateRangeLimits& limits = {});

}  // namespace orvane::hub
