// The start and stop handlers' audit records, caught by a test sink: one per decision, with
// the reason class of a refusal, the program's pid and how it ended, never the argument.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "child_test_support.hpp"
#include "service/hub/audit/audit_sink.hpp"
#include "service/hub/supervision/child_slot.hpp"
#include "service/hub/admission/program_file.hpp"
#include "service/hub/routes/service_routes.hpp"
#include "service/hub/routes/start_route.hpp"
#include "service/hub/routes/stop_route.hpp"

namespace orvane::hub {
namespace {

using namespace testing_support;

class CapturingSink final : public AuditSink {
public:
    void write(const AuditRecord& record) noexcept override {
        std::lock_guard lock(mutex_);
        lines_.push_back(record.text());
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

class AuditTrailTest : public testing::Test {
protected:
    void SetUp() override {
        stop_program();
        use_audit_sink(&sink_);
    }
    void TearDown() override {
        stop_program();
        use_audit_sink(nullptr);
    }
    // The one record the last call wrote.
    std::string only_record() {
        auto lines = sink_.take();
        EXPECT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
        return lines.empty() ? std::string() : lines.front();
    }
    CapturingSink sink_;
};

TEST_F(AuditTrailTest, RefusalsNameTheirReasonClass) {
    TempDir dir;
    const std::string altered = altered_demo_bytes();
    write_file(dir / "altered", altered, 0755);
    write_file(dir / "short", "#!/bin/sh\n", 0755);
    const std::string altered_digest = open_program_file(dir / "altered", altered.size())->digest_hex();
    const struct {
        std::string path;
        std::string fields;
    } cases[] = {
        {dir / "altered", "reason=digest-mismatch digest=" + altered_digest},
        {dir / "short", "reason=size"},
        {dir.path().string(), "reason=not-regular-file"},
        {dir / "missing", "reason=not-found"},
        {dir / "short/below", "reason=not-found"},
        {"/dev/null", "reason=unreadable"},
    };
    for (const auto& c : cases) {
        start_program({c.path, "secret-argument"}, allowed_program());
        EXPECT_EQ(only_record(), "event=refused path=" + c.path + " " + c.fields + " caller=unknown peer=unknown")
            << c.path;
    }
}

TEST_F(AuditTrailTest, LaunchRecordsPidAndArgumentLengthOnlyAndStopsRecordHowTheProgramEnded) {
    const std::string digest = open_program_file(DEMO_PROGRAM, read_file(DEMO_PROGRAM).size())->digest_hex();
    const std::string prefix = "path=" + DEMO_PROGRAM + " digest=" + digest;

    ASSERT_EQ(start_program({DEMO_PROGRAM, "stderr-wait:a secret"}, allowed_program()), "");
    const long first = child_process_id().value_or(-1);
    const std::string launched = only_record();
    EXPECT_EQ(launched, "event=launched " + prefix + " pid=" + std::to_string(first) +
                            " arg_bytes=20 caller=unknown peer=unknown");
    EXPECT_EQ(launched.find("secret"), std::string::npos);

    // A start that replaces a running program records its end first.
    ASSERT_EQ(start_program({DEMO_PROGRAM, "stderr-wait:b"}, allowed_program()), "");
    const long second = child_process_id().value_or(-1);
    auto lines = sink_.take();
    ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "event=stopped pid=" + std::to_string(first) +
                            " ended=killed processes=1 cause=replaced-by-start caller=unknown peer=unknown");
    EXPECT_EQ(lines[1], "event=launched " + prefix + " pid=" + std::to_string(second) +
                            " arg_bytes=13 caller=unknown peer=unknown");

    stop_program();
    EXPECT_EQ(only_record(), "event=stopped pid=" + std::to_string(second) +
                                 " ended=killed processes=1 cause=stop caller=unknown peer=unknown");
    stop_program();
    EXPECT_EQ(only_record(), "event=stopped pid=none cause=stop caller=unknown peer=unknown");
}

// A program that ends by itself is collected when it ends, its end recorded then with how it
// ended and no caller, and the slot emptied: the next stop has nothing to end.
TEST_F(AuditTrailTest, AProgramThatEndsByItselfIsCollectedAndItsEndRecorded) {
    const struct {
        const char* arg;
        int signal;  // sent by the test, or 0
        std::string ended;
    } cases[] = {
        {"exit", 0, "ended=exited status=0"},
        {"stderr-wait:until a signal\\n", SIGTERM, "ended=signal signal=" + std::to_string(SIGTERM)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        ASSERT_EQ(start_program({DEMO_PROGRAM, c.arg}, allowed_program()), "");
        const long pid = child_process_id().value_or(-1);
        if (c.signal != 0) ::kill(static_cast<pid_t>(pid), c.signal);
        const std::string end = "event=stopped pid=" + std::to_string(pid) + " " + c.ended + " cause=exited";
        std::vector<std::string> lines;
        EXPECT_TRUE(eventually([&] {
            for (std::string& line : sink_.take()) lines.push_back(std::move(line));
            return lines.size() >= 2;
        }));
        ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
        EXPECT_TRUE(lines[0].starts_with("event=launched ")) << lines[0];
        EXPECT_EQ(lines[1], end);
        EXPECT_EQ(process_state(pid), '\0');  // collected, not left a zombie
        EXPECT_EQ(child_process_id(), std::nullopt);
        stop_program();
        EXPECT_EQ(only_record(), "event=stopped pid=none cause=stop caller=unknown peer=unknown");
    }
}

// The end of a program that a start replaces is recorded before the new program is created: a
// service that died during the launch would otherwise leave that end unrecorded for good. The
// sink looks at the service's children at the moment each record is written.
TEST_F(AuditTrailTest, AReplacedProgramsEndIsRecordedBeforeTheNextLaunch) {
    struct ChildrenAtRecord final : AuditSink {
        void write(const AuditRecord& record) noexcept override {
            std::lock_guard lock(mutex);
            seen.emplace_back(record.text(), own_children());
        }
        std::mutex mutex;
        std::vector<std::pair<std::string, std::vector<long>>> seen;
    } sink;
    use_audit_sink(&sink);
    ASSERT_EQ(start_program({DEMO_PROGRAM, "stderr-wait:old"}, allowed_program()), "");
    const long old = child_process_id().value_or(-1);
    ASSERT_EQ(start_program({DEMO_PROGRAM, "stderr-wait:new"}, allowed_program()), "");
    const long next = child_process_id().value_or(-1);
    stop_program();
    use_audit_sink(&sink_);

    std::lock_guard lock(sink.mutex);
    ASSERT_EQ(sink.seen.size(), 4u);
    EXPECT_TRUE(sink.seen[1].first.starts_with("event=stopped pid=" + std::to_string(old) + " ended=killed processes=1 "
                                               "cause=replaced-by-start"))
        << sink.seen[1].first;
    EXPECT_EQ(sink.seen[1].second, std::vector<long>{}) << "children when the old program's end was recorded";
    // The launch is recorded once the program exists, and before anyone could end it.
    EXPECT_TRUE(sink.seen[2].first.starts_with("event=launched ")) << sink.seen[2].first;
    EXPECT_EQ(sink.seen[2].second, std::vector<long>{next});
}

// Under starts and stops from several threads and programs that end by themselves, each
// program has exactly one end recorded, always after its launch.
TEST_F(AuditTrailTest, EachProgramsLaunchIsRecordedBeforeItsOnlyEnd) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 30; ++i) {
                if (t == 2 && i % 3 == 0) {
                    stop_program();
                } else {
                    start_program({DEMO_PROGRAM, i % 2 == 0 ? "exit" : "stderr:x\\n"}, allowed_program());
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    stop_program();
    // Programs that ended by themselves after the last stop are recorded when collected.
    EXPECT_TRUE(eventually([] { return own_children().empty(); }));

    std::vector<std::string> lines;
    std::map<long, std::string> events;  // per pid: "L" for launched, "S" for each end
    EXPECT_TRUE(eventually([&] {
        for (std::string& line : sink_.take()) lines.push_back(std::move(line));
        events.clear();
        for (const std::string& line : lines) {
            const auto at = line.find(" pid=");
            if (at == std::string::npos || line.compare(at + 5, 4, "none") == 0) continue;
            const long pid = std::stol(line.substr(at + 5));
            events[pid] += line.starts_with("event=launched ") ? "L" : "S";
        }
        return std::all_of(events.begin(), events.end(), [](const auto& e) { return e.second.size() == 2; });
    }));
    EXPECT_FALSE(events.empty());
    for (const auto& [pid, sequence] : events) EXPECT_EQ(sequence, "LS") << "pid " << pid;
}

std::atomic<int> audit_clock_seconds{0};
std::chrono::steady_clock::time_point audit_test_clock() {
    return std::chrono::steady_clock::time_point{} + std::chrono::seconds(audit_clock_seconds.load());
}

// The shared front folds a caller's refusals above ten in ten seconds and sums them once the
// interval has ended; a launch is written all the same.
TEST_F(AuditTrailTest, RefusalsAboveTheRateAreSummedAndLaunchesStillWritten) {
    audit_clock_seconds = 0;
    use_audit_sink(&sink_, audit_test_clock);
    for (int i = 0; i < 25; ++i) start_program({"/nonexistent/" + std::to_string(i), "x"}, allowed_program());
    EXPECT_EQ(sink_.take().size(), 10u);
    ASSERT_EQ(start_program({DEMO_PROGRAM, "stderr-wait:x\\n"}, allowed_program()), "");
    EXPECT_EQ(only_record().rfind("event=launched ", 0), 0u);
    audit_flush_due();
    EXPECT_TRUE(sink_.take().empty());
    audit_clock_seconds = 10;
    audit_flush_due();
    EXPECT_EQ(only_record(), "event=refusals-folded count=15 seconds=10 caller=unknown last_path=/nonexistent/24");
}

TEST_F(AuditTrailTest, LaunchFailureRecordsTheErrorText) {
    start_program({DEMO_PROGRAM, std::string("a\0b", 3)}, allowed_program());
    const std::string digest = open_program_file(DEMO_PROGRAM, read_file(DEMO_PROGRAM).size())->digest_hex();
    EXPECT_EQ(only_record(), "event=launch-failed path=" + DEMO_PROGRAM + " digest=" + digest +
                                 " error=\"nul byte found in provided data\" caller=unknown peer=unknown");
}

}  // namespace
}  // namespace orvane::hub
