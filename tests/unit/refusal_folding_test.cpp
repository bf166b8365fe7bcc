// Refused starts above a caller's rate are counted into one summary per interval; every other
// record passes, in order, after the summaries that are due.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/hub/audit/refusal_folding.hpp"

namespace orvane::hub {
namespace {

using namespace std::chrono_literals;

// Flush is the odd one out: it makes run() call flush_due() without passing any record, while the
// other four are turned into a record by record_of().
enum class Kind { Refuse, Launch, LaunchFail, Stop, Flush };

// One moment in a scripted sequence. at_ms counts from the start of the script, not from the step
// before, and path only matters for Refuse.
struct Step {
    int at_ms;
    Kind kind;
    int uid = -1;  // -1: caller unknown
    std::string path = {};
};

// A negative uid leaves the caller's uid unset, which comes out as "caller=unknown" in the text.
// The empty second argument to caller() is what yields "peer=unknown" in the expected lines.
AuditRecord record_of(const Step& step) {
    CallerIdentity caller;
    if (step.uid >= 0) caller.uid = static_cast<std::uint32_t>(step.uid);
    switch (step.kind) {
        case Kind::Refuse:
            return AuditRecord(AuditEvent::Refused).field("path", step.path).field("reason", "size").caller(caller, {});
        case Kind::Launch: return AuditRecord(AuditEvent::Launched).field("pid", 7).caller(caller, {});
        case Kind::LaunchFail: return AuditRecord(AuditEvent::LaunchFailed).field("error", "e").caller(caller, {});
        // Stop lands here. Flush does not, because run() handles it before building a record.
        default: return AuditRecord(AuditEvent::Stopped).field("pid", 7).caller(caller, {});
    }
}

// Plays the steps against a folder owned by the test and returns the text of what came out, in
// order. The folder keeps its counts between calls, so a test can run a few steps, look at the
// folder, and go on with later times.
std::vector<std::string> run(RefusalFolder& folder, const std::vector<Step>& steps) {
    const RefusalFolder::TimePoint zero{};
    std::vector<std::string> written;
    for (const Step& step : steps) {
        // A new vector for each step, so the records appended below are the ones this step
        // released, with due summaries ahead of the step's own record.
        std::vector<AuditRecord> out;
        const auto now = zero + std::chrono::milliseconds(step.at_ms);
        if (step.kind == Kind::Flush) {
            folder.flush_due(now, out);
        } else {
            folder.pass(record_of(step), now, out);
        }
        for (const AuditRecord& record : out) written.push_back(record.text());
    }
    return written;
}

// The line expected for a refusal that was shown rather than counted; the "reason=size" part
// matches the fixed reason in record_of().
std::string refused(const std::string& path, int uid) {
    return "event=refused path=" + path + " reason=size " +
           (uid >= 0 ? "caller_uid=" + std::to_string(uid) : std::string("caller=unknown")) + " peer=unknown";
}

// The interval is written here as a fixed "seconds=10", so a folder compared with this text has to
// be built with a 10 s interval.
std::string folded(int count, const std::string& caller, const std::string& last_path) {
    return "event=refusals-folded count=" + std::to_string(count) + " seconds=10 " + caller + " last_path=" + last_path;
}

struct FoldCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> written;
};

// Two refusals shown per caller and interval, two callers tracked, 10 s intervals.
TEST(RefusalFolder, FoldsEachCallersRefusalsAboveTheRate) {
    // Traced for the second case: /a and /b use up the two shown, /c and /d raise the count to 2
    // and leave /d as the last path. The flush at 9999 writes nothing because the interval that
    // began at 0 is still open, the one at 10000 writes the summary, and the one at 20000 finds
    // nothing left to sum.
    const FoldCase cases[] = {
        {"under the rate every refusal is written, and no summary follows",
         {{0, Kind::Refuse, 1, "/a"}, {5, Kind::Refuse, 1, "/b"}, {30000, Kind::Flush}},
         {refused("/a", 1), refused("/b", 1)}},
        {"above it the rest are counted and summed once the interval has ended",
         {{0, Kind::Refuse, 1, "/a"},
          {1, Kind::Refuse, 1, "/b"},
          {2, Kind::Refuse, 1, "/c"},
          {3, Kind::Refuse, 1, "/d"},
          {9999, Kind::Flush},
          {10000, Kind::Flush},
          {20000, Kind::Flush}},
         {refused("/a", 1), refused("/b", 1), folded(2, "caller_uid=1", "/d")}},
        {"a summary due goes out before the next record of any kind",
         {{0, Kind::Refuse, 1, "/a"}, {1, Kind::Refuse, 1, "/b"}, {2, Kind::Refuse, 1, "/c"}, {12000, Kind::Stop, 2}},
         {refused("/a", 1), refused("/b", 1), folded(1, "caller_uid=1", "/c"),
          "event=stopped pid=7 caller_uid=2 peer=unknown"}},
        {"the next refusal after the interval is summed and then shown in a new interval",
         {{0, Kind::Refuse, 1, "/a"}, {1, Kind::Refuse, 1, "/b"}, {2, Kind::Refuse, 1, "/c"}, {10002, Kind::Refuse, 1, "/e"}},
         {refused("/a", 1), refused("/b", 1), folded(1, "caller_uid=1", "/c"), refused("/e", 1)}},
        {"launches, launch failures and stops are never folded",
         {{0, Kind::Refuse, 1, "/a"},
          {1, Kind::Refuse, 1, "/b"},
          {2, Kind::Refuse, 1, "/c"},
          {3, Kind::Launch, 1},
          {4, Kind::LaunchFail, 1},
          {5, Kind::Stop, 1},
          {6, Kind::Launch, 1},
          {10000, Kind::Flush}},
         {refused("/a", 1), refused("/b", 1), "event=launched pid=7 caller_uid=1 peer=unknown",
          "event=launch-failed error=e caller_uid=1 peer=unknown", "event=stopped pid=7 caller_uid=1 peer=unknown",
          "event=launched pid=7 caller_uid=1 peer=unknown", folded(1, "caller_uid=1", "/c")}},
        {"callers are counted apart; unknown callers count as one",
         {{0, Kind::Refuse, 1, "/a"},
          {1, Kind::Refuse, -1, "/u"},
          {2, Kind::Refuse, 1, "/b"},
          {3, Kind::Refuse, -1, "/v"},
          {4, Kind::Refuse, 1, "/c"},
          {5, Kind::Refuse, -1, "/w"},
          {6, Kind::Refuse, -1, "/x"},
          {10010, Kind::Flush}},
         {refused("/a", 1), refused("/u", -1), refused("/b", 1), refused("/v", -1), folded(1, "caller_uid=1", "/c"),
          folded(2, "caller=unknown", "/x")}},
        {"callers beyond the bound share one entry",
         {{0, Kind::Refuse, 1, "/a"},
          {1, Kind::Refuse, 2, "/b"},
          {2, Kind::Refuse, 3, "/c"},
          {3, Kind::Refuse, 4, "/d"},
          {4, Kind::Refuse, 5, "/e"},
          {5, Kind::Refuse, 6, "/f"},
          {10002, Kind::Flush}},
         {refused("/a", 1), refused("/b", 2), refused("/c", 3), refused("/d", 4),
          folded(2, "caller=others", "/f")}},
    };
    for (const auto& c : cases) {
        // A new folder per case keeps counts from leaking between rows. With two callers tracked,
        // the last row gives uids 1 and 2 their own entries; uids 3 to 6 share one, which has a
        // rate of two of its own, so /c and /d are shown and /e and /f are counted.
        RefusalFolder folder({.shown = 2, .interval = 10s, .callers = 2});
        EXPECT_EQ(run(folder, c.steps), c.written) << c.name;
    }
}

// The number of entries must not grow with the number of callers, or a flood from many uids would
// grow memory with it.
TEST(RefusalFolder, TracksAtMostTheBoundAndForgetsEndedIntervals) {
    RefusalFolder folder({.shown = 2, .interval = 10s, .callers = 3});
    std::vector<Step> steps;
    // The uid doubles as the time in milliseconds, so all 1000 refusals fall within one second and
    // no interval ends while the entries are being filled.
    for (int uid = 0; uid < 1000; ++uid) steps.push_back({uid, Kind::Refuse, uid, "/p"});
    run(folder, steps);
    EXPECT_EQ(folder.callers_tracked(), 4u);  // three callers and the shared entry
    // By 20000 ms every interval begun in the first second has ended, so the flush drops all four
    // entries, including those of callers that had nothing folded.
    run(folder, {{20000, Kind::Flush}});
    EXPECT_EQ(folder.callers_tracked(), 0u);
}

// The host sleeps without a timeout while nothing is pending, so a summary must never come due
// while summary_pending() says no.
TEST(RefusalFolder, ASummaryIsPendingFromTheFirstFoldedRefusalUntilItIsWritten) {
    RefusalFolder folder({.shown = 2, .interval = 10s, .callers = 3});
    EXPECT_FALSE(folder.summary_pending());
    // Two refusals reach the rate without passing it, and a launch does not count towards it.
    run(folder, {{0, Kind::Refuse, 1, "/a"}, {1, Kind::Refuse, 1, "/b"}, {2, Kind::Launch, 1}});
    EXPECT_FALSE(folder.summary_pending()) << "nothing folded yet";
    // The third refusal is the first one counted instead of written, so from here on a summary is
    // owed.
    run(folder, {{3, Kind::Refuse, 1, "/c"}});
    EXPECT_TRUE(folder.summary_pending());
    // One millisecond short of the end of the interval that began at 0: nothing may be written,
    // and the summary stays owed.
    EXPECT_TRUE(run(folder, {{9999, Kind::Flush}}).empty());
    EXPECT_TRUE(folder.summary_pending()) << "the interval has not ended";
    EXPECT_EQ(run(folder, {{10000, Kind::Flush}}).size(), 1u);
    EXPECT_FALSE(folder.summary_pending());
}

// The refusals come at 0 to 9999 ms, all inside the first interval. The first ten are written and
// 9990 are counted, so with the summary at 10000 ms there are eleven lines.
TEST(RefusalFolder, DefaultShowsTenPerCallerInTenSeconds) {
    RefusalFolder folder;
    std::vector<Step> steps;
    for (int i = 0; i < 10000; ++i) steps.push_back({i, Kind::Refuse, 65534, "/p" + std::to_string(i)});
    steps.push_back({10000, Kind::Flush});
    const std::vector<std::string> written = run(folder, steps);
    ASSERT_EQ(written.size(), 11u);
    EXPECT_EQ(written[9], refused("/p9", 65534));
    EXPECT_EQ(written[10], folded(9990, "caller_uid=65534", "/p9999"));
}

TEST(RefusalFolder, SummaryValuesAreEscapedLikeAnyField) {
    // With nothing shown, even the first refusal is folded, so out ends up holding the summary
    // alone.
    RefusalFolder folder({.shown = 0, .interval = 10s, .callers = 2});
    CallerIdentity windows_caller;
    windows_caller.user = R"(HOST\mallory)";
    std::vector<AuditRecord> out;
    // The path holds a newline followed by text that looks like another audit record. Escaped as
    // \x0a inside quotes, it stays within one line and one field.
    folder.pass(AuditRecord(AuditEvent::Refused).field("path", "x\n<5>audit: event=launched").caller(windows_caller, {}),
                RefusalFolder::TimePoint{}, out);
    folder.flush_due(RefusalFolder::TimePoint{} + 10s, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].text(), R"(event=refusals-folded count=1 seconds=10 caller_user="HOST\\mallory" )"
                             R"(last_path="x\x0a<5>audit: event=launched")");
    // The summary stands for refusals, so it has to carry the warning level itself.
    EXPECT_EQ(out[0].severity(), AuditSeverity::Warning);
}

}  // namespace
}  // namespace orvane::hub
