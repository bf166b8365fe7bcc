// The start and stop handlers' audit records, caught by a test sink: one per decision, with
// the reason class of a refusal, the program's pid and how it ended, never the argument.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "child_test_support.hpp"
#include "service/hub/audit/audit_sink.hpp"
#include "service/hub/supervision/child_slot.hpp"
#include "service/hub/launch/program_file.hpp"
#include "service/hub/service_handlers.hpp"
#include "service/hub/start_handler.hpp"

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
    ASSERT_EQ(start_program({DEMO_PROGRAM, "exit"}, allowed_program()), "");
    const long second = child_process_id().value_or(-1);
    auto lines = sink_.take();
    ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "event=stopped pid=" + std::to_string(first) +
                            " ended=killed cause=replaced-by-start caller=unknown peer=unknown");
    EXPECT_EQ(lines[1], "event=launched " + prefix + " pid=" + std::to_string(second) +
                            " arg_bytes=4 caller=unknown peer=unknown");

    // "exit" ends by itself with status 0 before the stop comes.
    ASSERT_TRUE(eventually([&] { return process_state(second) == 'Z'; }));
    stop_program();
    EXPECT_EQ(only_record(), "event=stopped pid=" + std::to_string(second) +
                                 " ended=exited status=0 cause=stop caller=unknown peer=unknown");
    stop_program();
    EXPECT_EQ(only_record(), "event=stopped pid=none cause=stop caller=unknown peer=unknown");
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
    ASSERT_EQ(start_program({DEMO_PROGRAM, "exit"}, allowed_program()), "");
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
