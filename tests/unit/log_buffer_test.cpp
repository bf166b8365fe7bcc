/*
 * Drives LogBuffer through append() and compares snapshot(), size() and bytes() with values worked
 * out apart from it. The buffer is built with two limits, an entry count and a byte budget, and
 * the tests that make it drop entries let one limit act while the other stays out of reach.
 */
#include "service/hub/supervision/log_buffer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::hub {
namespace {

// The snapshot of a ring that received appends first..last (as decimal messages).
std::string expected_snapshot(int first, int last) {
    std::string out;
    for (int i = first; i <= last; ++i) {
        // Each entry brings its own LF and one more stands between entries, so 1 to 3 gives
        // "1\n\n2\n\n3\n".
        if (i != first) out += '\n';
        out += std::to_string(i) + "\n";
    }
    return out;
}

TEST(LogBuffer, KeepsTheLastHundredAppendsOldestFirst) {
    struct Case {
        int appends;
        int first_kept;
    };
    for (const Case c : {Case{1, 1}, Case{99, 1}, Case{100, 1}, Case{101, 2}, Case{150, 51}, Case{250, 151}}) {
        SCOPED_TRACE(c.appends);
        LogBuffer log(100, MAX_LOG_BYTES);
        for (int i = 1; i <= c.appends; ++i) log.append(std::to_string(i));
        EXPECT_EQ(log.size(), static_cast<std::size_t>(c.appends - c.first_kept + 1));
        EXPECT_EQ(*log.snapshot(), expected_snapshot(c.first_kept, c.appends));
    }
}

TEST(LogBuffer, SnapshotJoinsEntriesWithOneLineFeed) {
    LogBuffer log(100, MAX_LOG_BYTES);
    // An empty buffer gives no bytes, while one holding a single empty entry gives that entry's
    // LF, so the two can be told apart.
    EXPECT_EQ(*log.snapshot(), "");
    log.append("");
    EXPECT_EQ(*log.snapshot(), "\n");
    log.append("alpha");
    log.append("two\nlines");  // stays one entry
    log.append("cr\r");
    EXPECT_EQ(*log.snapshot(), "\n\nalpha\n\ntwo\nlines\n\ncr\r\n");
    EXPECT_EQ(log.size(), 4u);
}

// The byte budget drops the oldest entries first and always keeps the newest one.
TEST(LogBuffer, ByteBudgetDropsOldestEntries) {
    struct Case {
        const char* name;
        std::vector<std::string> appends;
        std::string snapshot;
    };
    // A budget of 10 bytes, each entry's LF counted.
    const Case cases[] = {
        {"fits exactly", {"aaaa", "bbbb"}, "aaaa\n\nbbbb\n"},
        {"one byte over drops the oldest", {"aaaa", "bbbbb"}, "bbbbb\n"},
        {"several old ones go for one large", {"a", "b", "c", "dddddddd"}, "dddddddd\n"},
        {"a newest entry over the budget is kept alone", {"a", "bbbbbbbbbbbbbbb"}, "bbbbbbbbbbbbbbb\n"},
        {"and leaves room again after it", {"bbbbbbbbbbbbbbb", "c", "d"}, "c\n\nd\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogBuffer log(100, 10);
        for (const std::string& a : c.appends) log.append(a);
        EXPECT_EQ(*log.snapshot(), c.snapshot);
        // bytes() counts each entry's text and its own LF, not the LFs between entries. No text in
        // the table contains an LF, so the snapshot's other characters plus one per entry give the
        // total: "aaaa\n\nbbbb\n" is 8 + 2 = 10.
        std::size_t bytes = 0;
        for (char ch : c.snapshot) bytes += ch == '\n' ? 0 : 1;
        EXPECT_EQ(log.bytes(), bytes + log.size());
    }
}

TEST(LogBuffer, ServiceLogHoldsAtMostItsBudget) {
    LogBuffer log(MAX_LOG_LINES, MAX_LOG_BYTES);
    for (int i = 0; i < 300; ++i) log.append(std::string(64 * 1024, 'x'));
    EXPECT_LE(log.bytes(), MAX_LOG_BYTES);
    // Each entry costs 65537 bytes with its LF. The quotient is the right count only while it
    // exceeds neither the 300 appends nor MAX_LOG_LINES.
    EXPECT_EQ(log.size(), MAX_LOG_BYTES / (64 * 1024 + 1));
}

}  // namespace
}  // namespace orvane::hub
