// The subordinate uid ranges as /etc/subuid states them: owners by name or number, comments
// and blank lines skipped, bad lines counted, and the reading bounded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/hub/audit/subordinate_ranges.hpp"

namespace orvane::hub {
namespace {

SubordinateRange named(std::string name, std::uint32_t first, std::uint32_t count) {
    SubordinateRange range;
    range.owner_name = std::move(name);
    range.first = first;
    range.count = count;
    return range;
}

SubordinateRange numbered(std::uint32_t owner, std::uint32_t first, std::uint32_t count) {
    SubordinateRange range;
    range.owner_id = owner;
    range.first = first;
    range.count = count;
    return range;
}

TEST(SubordinateRanges, ReadsEachLineOrCountsItBad) {
    const struct {
        const char* name;
        std::string text;
        std::vector<SubordinateRange> ranges;
        std::size_t bad_lines;
    } cases[] = {
        {"empty file", "", {}, 0},
        {"name and number owners", "alice:100000:65536\n1001:165536:65536\n",
         {named("alice", 100000, 65536), numbered(1001, 165536, 65536)}, 0},
        {"last line without newline, crlf", "alice:100000:10\r\nbob:200000:10", {named("alice", 100000, 10), named("bob", 200000, 10)}, 0},
        {"comments and blank lines", "# ranges\n\nalice:100000:10\n  \n", {named("alice", 100000, 10)}, 1},
        {"a range up to the last uid", "alice:4294967285:10\n", {named("alice", 4294967285u, 10)}, 0},
        {"a range past the last uid", "alice:4294967286:10\n", {}, 1},
        {"first beyond 32 bits", "alice:4294967296:1\n", {}, 1},
        {"owner number beyond 32 bits", "99999999999:100000:10\n", {}, 1},
        {"count of zero", "alice:100000:0\n", {}, 1},
        {"field missing or extra", "alice:100000\nalice:1:2:3\nalice\n", {}, 3},
        {"empty owner", ":100000:10\n", {}, 1},
        {"signs, spaces and hex are no numbers", "a:+1:10\nb: 1:10\nc:0x10:10\nd:1:-1\n", {}, 4},
        {"bad lines do not hide good ones", "bad\nalice:100000:10\n", {named("alice", 100000, 10)}, 1},
    };
    for (const auto& c : cases) {
        const SubordinateRanges parsed = parse_subordinate_ranges(c.text);
        EXPECT_EQ(parsed.ranges, c.ranges) << c.name;
        EXPECT_EQ(parsed.bad_lines, c.bad_lines) << c.name;
        EXPECT_FALSE(parsed.truncated) << c.name;
    }
}

TEST(SubordinateRanges, StopsAtItsBoundsOnAWholeLine) {
    const std::string text = "alice:100000:10\nbob:200000:10\ncarol:300000:10\n";
    // 20 bytes end within bob's line: that line is not read in part, which could give it
    // another range ("bob:2" from "bob:200000:10").
    const SubordinateRanges by_bytes = parse_subordinate_ranges(text, {20, 100});
    EXPECT_EQ(by_bytes.ranges, std::vector<SubordinateRange>{named("alice", 100000, 10)});
    EXPECT_EQ(by_bytes.bad_lines, 0u);
    EXPECT_TRUE(by_bytes.truncated);

    const SubordinateRanges by_count = parse_subordinate_ranges(text, {1 << 20, 2});
    EXPECT_EQ(by_count.ranges.size(), 2u);
    EXPECT_TRUE(by_count.truncated);

    EXPECT_FALSE(parse_subordinate_ranges(text, {text.size(), 3}).truncated) << "exactly at both bounds";
}

}  // namespace
}  // namespace orvane::hub
