/*
 * Checks that LogRing, given only an entry count, drops its oldest entries once full and joins the
 * rest in append order.
 */
#include "service/hub/log_ring.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvane::hub {
namespace {

// The snapshot of a ring that received appends first..last (as decimal messages).
std::string expected_snapshot(int first, int last) {
    std::string out;
    for (int i = first; i <= last; ++i) {
        // The first entry gets no separator, so n entries give 2n - 1 LFs: 1 to 2 is "1\n\n2\n".
        if (i != first) out += '\n';
        out += std::to_string(i) + "\n";
    }
    return out;
}

TEST(LogRing, KeepsTheLastHundredAppendsOldestFirst) {
    struct Case {
        int appends;
        int first_kept;
    };
    for (const Case c : {Case{1, 1}, Case{99, 1}, Case{100, 1}, Case{101, 2}, Case{150, 51}, Case{250, 151}}) {
        SCOPED_TRACE(c.appends);
        LogRing ring(100);
        for (int i = 1; i <= c.appends; ++i) ring.append(std::to_string(i));
        // For 250 appends with 151 the first kept, 250 - 151 + 1 = 100 entries remain.
        EXPECT_EQ(ring.size(), static_cast<std::size_t>(c.appends - c.first_kept + 1));
        EXPECT_EQ(ring.snapshot(), expected_snapshot(c.first_kept, c.appends));
    }
}

TEST(LogRing, SnapshotJoinsEntriesWithOneLineFeed) {
    LogRing ring(100);
    EXPECT_EQ(ring.snapshot(), "");
    ring.append("");
    EXPECT_EQ(ring.snapshot(), "\n");
    ring.append("alpha");
    ring.append("two\nlines");  // stays one entry
    ring.append("cr\r");
    EXPECT_EQ(ring.snapshot(), "\n\nalpha\n\ntwo\nlines\n\ncr\r\n");
    // An LF inside an entry is not escaped, so the text alone cannot show where entries end; the
    // count shows that "two\nlines" is one.
    EXPECT_EQ(ring.size(), 4u);
}

}  // namespace
}  // namespace orvane::hub
