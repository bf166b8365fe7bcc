// The Windows Event Log audit sink against the real system calls (under Wine in CI): every '%'
// escaped, the event's strings the text and then each field, and those read back from the log.
#include "windows_test_support.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "service/hub/audit/audit_sink.hpp"
#include "service/hub/audit/caller_identity.hpp"
#include "service/hub/platform/windows/event_log_text.hpp"
#include "service/hub/platform/windows/wide_text.hpp"
#include "service/service_control.hpp"

namespace orvane::hub {
namespace {

using namespace windows_testing;

TEST(WindowsAuditSink, WritesToTheEventLogWithoutFailing) {
    // Whether or not the source is registered, a record is written or dropped, never an error.
    for (AuditEvent event : {AuditEvent::ServiceStarted, AuditEvent::Refused, AuditEvent::LaunchFailed}) {
        platform_audit_sink().write(AuditRecord(event).field("path", "C:\\x y\\p.exe"));
    }
    SUCCEED();
}

TEST(WindowsAuditSink, EscapesEveryPercentSoTheViewerInsertsNothing) {
    const std::pair<std::string, std::string> cases[] = {
        {R"(event=refused path="C:\\a b\\t.exe")", R"(event=refused path="C:\\a b\\t.exe")"},
        {R"(path="C:\\%%1234\\t.exe")", R"(path="C:\\\x25\x251234\\t.exe")"},
        {R"(arg="%1 %PATH% 100%")", R"(arg="\x251 \x25PATH\x25 100\x25")"},
        {"", ""},
    };
    for (const auto& [text, logged] : cases) {
        EXPECT_EQ(windows::event_log_text(text), logged) << text;
        EXPECT_EQ(windows::event_log_text(text).find('%'), std::string::npos) << text;
    }
}

// A refusal with a '%' and a space in its path, stamped as the front stamps it.
AuditRecord stamped_refusal(const std::string& path) {
    CallerIdentity caller;
    caller.pid = 7720;
    caller.user = R"(HOST\eve)";
    AuditRecord record(AuditEvent::Refused);
    record.field("path", path).field("reason", "size").caller(caller, std::nullopt);
    record.stamp("4412-20261215T160513Z", 41);
    return record;
}

// The strings of the event: the whole text first (the description, "%1"), then each field.
std::vector<std::string> expected_strings(const std::string& shown_path) {
    return {
        "event=refused path=" + shown_path +
            R"( reason=size caller_pid=7720 caller_user="HOST\\eve" peer=unknown seq=41 instance=4412-20261215T160513Z)",
        "event=refused",
        "path=" + shown_path,
        "reason=size",
        "caller_pid=7720",
        R"(caller_user="HOST\\eve")",
        "peer=unknown",
        "seq=41",
        "instance=4412-20261215T160513Z",
    };
}

TEST(WindowsAuditSink, EventStringsAreTheTextThenEachFieldEscaped) {
    EXPECT_EQ(windows::event_log_strings(stamped_refusal(R"(C:\a b\%%1234.exe)")),
              expected_strings(R"("C:\\a b\\\x25\x251234.exe")"));
}

// The events this source wrote to the Application log, newest first, each as its strings; or
// nothing when the log cannot be read.
std::vector<std::vector<std::string>> events_read_back() {
    std::vector<std::vector<std::string>> events;
    HANDLE log = ::OpenEventLogW(nullptr, L"Application");
    if (log == nullptr) return events;
    std::vector<unsigned char> buffer(64 * 1024);
    DWORD read = 0, needed = 0;
    while (::ReadEventLogW(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, buffer.data(),
                           static_cast<DWORD>(buffer.size()), &read, &needed)) {
        for (DWORD at = 0; at < read;) {
            const auto* record = reinterpret_cast<const EVENTLOGRECORD*>(buffer.data() + at);
            const auto* source = reinterpret_cast<const wchar_t*>(record + 1);
            if (windows::wide_to_utf8(source) == service::SERVICE_NAME) {
                std::vector<std::string> strings;
                const auto* text = reinterpret_cast<const wchar_t*>(buffer.data() + at + record->StringOffset);
                for (WORD i = 0; i < record->NumStrings; ++i) {
                    const std::wstring_view one(text);
                    strings.push_back(windows::wide_to_utf8(one));
                    text += one.size() + 1;
                }
                events.push_back(std::move(strings));
            }
            at += record->Length;
        }
    }
    ::CloseEventLog(log);
    return events;
}

TEST(WindowsAuditSink, EachFieldIsReadBackFromTheEventLog) {
    const std::string marker = "C:\\audit test\\" + std::to_string(::GetCurrentProcessId()) + "-%.exe";
    platform_audit_sink().write(stamped_refusal(marker));
    const auto events = events_read_back();
    const std::vector<std::string> expected = expected_strings(windows::event_log_text(audit_value(marker)));
    const auto found = std::find(events.begin(), events.end(), expected);
    if (found == events.end() && under_wine() && events.empty()) {
        GTEST_SKIP() << "Wine's Event Log keeps no events to read back";
    }
    EXPECT_NE(found, events.end()) << "the event, with its strings, was not read back";
}

}  // namespace
}  // namespace orvane::hub
