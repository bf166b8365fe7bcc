// The audit front numbers the records it writes: one instance per run of the service, and a
// sequence from 1 that grows by one per record in the order the sink gets them, so a reader
// that finds a number missing knows a record was lost.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "service/hub/audit/audit_sink.hpp"

namespace orvane::hub {
namespace {

class KeepingSink final : public AuditSink {
public:
    void write(const AuditRecord& record) noexcept override {
        std::lock_guard lock(mutex_);
        records.push_back(record);
    }
    std::mutex mutex_;
    std::vector<AuditRecord> records;
};

std::atomic<int> clock_seconds{0};
std::chrono::steady_clock::time_point test_clock() {
    return std::chrono::steady_clock::time_point{} + std::chrono::seconds(clock_seconds.load());
}

class AuditSequenceTest : public testing::Test {
protected:
    void SetUp() override {
        clock_seconds = 0;
        use_audit_sink(&sink_, test_clock);
    }
    void TearDown() override { use_audit_sink(nullptr); }
    KeepingSink sink_;
};

AuditRecord refusal() {
    CallerIdentity caller;
    caller.uid = 1001;
    return AuditRecord(AuditEvent::Refused).field("path", "/x").field("reason", "size").caller(caller, std::nullopt);
}

TEST_F(AuditSequenceTest, NumbersEachWrittenRecordOnceAndFoldedRefusalsNot) {
    audit(AuditRecord(AuditEvent::Launched).field("pid", 7));
    for (int i = 0; i < 12; ++i) audit(refusal());  // ten written, two folded
    audit(AuditRecord(AuditEvent::Stopped).field("pid", 7));
    clock_seconds = 10;
    audit_flush_due();  // the summary of the two

    ASSERT_EQ(sink_.records.size(), 13u);
    const std::string instance = std::to_string(::getpid()) + "-[0-9]{8}T[0-9]{6}Z";
    EXPECT_TRUE(std::regex_match(audit_instance(), std::regex(instance))) << audit_instance();
    for (std::size_t i = 0; i < sink_.records.size(); ++i) {
        const AuditRecord& record = sink_.records[i];
        EXPECT_EQ(record.sequence(), i + 1);
        EXPECT_EQ(record.written_text(),
                  record.text() + " seq=" + std::to_string(i + 1) + " instance=" + audit_instance());
    }
    EXPECT_EQ(sink_.records.back().event(), AuditEvent::RefusalsFolded);

    // A new sink (a test's fresh start) counts from 1 again; the instance stays the process's.
    KeepingSink other;
    use_audit_sink(&other);
    audit(AuditRecord(AuditEvent::ServiceReady));
    ASSERT_EQ(other.records.size(), 1u);
    EXPECT_EQ(other.records[0].sequence(), 1u);
    use_audit_sink(&sink_);
}

TEST_F(AuditSequenceTest, ConcurrentWritersReachTheSinkInTheOrderOfTheirNumbers) {
    constexpr int THREADS = 4;
    constexpr int EACH = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < THREADS; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < EACH; ++i) audit(AuditRecord(AuditEvent::Stopped).field("pid", t * EACH + i));
        });
    }
    for (std::thread& writer : writers) writer.join();
    ASSERT_EQ(sink_.records.size(), static_cast<std::size_t>(THREADS * EACH));
    for (std::size_t i = 0; i < sink_.records.size(); ++i) ASSERT_EQ(sink_.records[i].sequence(), i + 1);
}

}  // namespace
}  // namespace orvane::hub
