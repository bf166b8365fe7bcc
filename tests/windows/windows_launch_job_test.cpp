// The Windows launch job, whose name in Global another user may have taken first.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/hub/audit/audit_sink.hpp"
#include "service/hub/platform/windows/launch_job.hpp"

namespace orvane::hub {
namespace {

class CountingSink final : public AuditSink {
public:
    void write(const AuditRecord& record) noexcept override {
        if (record.event() == AuditEvent::AdoptionUnavailable) texts.push_back(record.text());
    }
    std::vector<std::string> texts;
};

TEST(WindowsLaunchJob, ANameTakenFirstIsNotUsedReportedOnceAndTriedAgain) {
    // Any user may create a name in Global first; here one that admits no one.
    const std::wstring name = L"Global\\OrvaneHelperService.Test-" + std::to_wstring(::GetCurrentProcessId());
    SECURITY_DESCRIPTOR nobody{};
    ASSERT_TRUE(::InitializeSecurityDescriptor(&nobody, SECURITY_DESCRIPTOR_REVISION));
    ACL empty{};
    ASSERT_TRUE(::InitializeAcl(&empty, sizeof empty, ACL_REVISION));
    ASSERT_TRUE(::SetSecurityDescriptorDacl(&nobody, TRUE, &empty, FALSE));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &nobody, FALSE};
    HANDLE squatter = ::CreateJobObjectW(&attributes, name.c_str());
    ASSERT_NE(squatter, nullptr);

    CountingSink sink;
    use_audit_sink(&sink);
    windows::LaunchJob job(name, L"OrvaneHelperService.Test", L"OrvaneHelperService.Test\\Job");
    EXPECT_EQ(job.get(), nullptr);
    EXPECT_EQ(job.get(), nullptr);
    ASSERT_EQ(sink.texts.size(), 1u) << "one record, however often it is tried";
    EXPECT_EQ(sink.texts[0].rfind("event=adoption-unavailable reason=", 0), 0u) << sink.texts[0];
    // Once the name is free again, the next call has the job: the failure was not kept.
    ::CloseHandle(squatter);
    EXPECT_NE(job.get(), nullptr);
    EXPECT_EQ(sink.texts.size(), 1u);
    use_audit_sink(nullptr);
}

}  // namespace
}  // namespace orvane::hub
