// Audit records in the Application Event Log, under the service's own event source.
//
// The installers register the source (the key Application\<SERVICE_NAME> below
// HKLM\SYSTEM\CurrentControlSet\Services\EventLog) with the service executable as its EventMessageFile; the
// executable carries a message table whose every entry is "%1", so Event Viewer shows the
// record's text as the event's description. Each field follows as its own insertion string
// (event_log_text.hpp), the event's data that Get-WinEvent and XPath queries select by.
// Unregistered, the event is still logged and the viewer shows the strings after its notice.
// Either way the viewer would expand "%%N" in them, so every '%' is escaped first.
#include "service/hub/audit/audit_sink.hpp"

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "service/hub/platform/windows/event_log_text.hpp"
#include "service/hub/platform/windows/wide_text.hpp"
#include "service/service_control.hpp"

namespace orvane::hub {

namespace {

WORD event_type(AuditSeverity severity) {
    switch (severity) {
        case AuditSeverity::Error: return EVENTLOG_ERROR_TYPE;
        case AuditSeverity::Warning: return EVENTLOG_WARNING_TYPE;
        case AuditSeverity::Notice:
        case AuditSeverity::Info: return EVENTLOG_INFORMATION_TYPE;
    }
    return EVENTLOG_INFORMATION_TYPE;
}

class EventLogAuditSink final : public AuditSink {
public:
    void write(const AuditRecord& record) noexcept override {
        try {
            std::vector<std::wstring> texts;
            for (const std::string& text : windows::event_log_strings(record)) {
                auto wide = windows::utf8_to_wide(text);
                if (!wide) return;  // the record's text is always valid UTF-8; nothing to show otherwise
                texts.push_back(std::move(*wide));
            }
            std::vector<const wchar_t*> strings;
            for (const std::wstring& text : texts) strings.push_back(text.c_str());
            std::lock_guard lock(mutex_);
            if (source_ == nullptr && !tried_) {
                tried_ = true;
                auto name = windows::utf8_to_wide(service::SERVICE_NAME);
                if (name) source_ = ::RegisterEventSourceW(nullptr, name->c_str());
            }
            if (source_ == nullptr) return;
            ::ReportEventW(source_, event_type(record.severity()), 0, static_cast<DWORD>(record.event()), nullptr,
                           static_cast<WORD>(strings.size()), 0, strings.data(), nullptr);
        } catch (...) {
            // Out of memory: the record is dropped rather than the request failed.
        }
    }

private:
    std::mutex mutex_;
    HANDLE source_ = nullptr;  // never deregistered: the sink lives as long as the process
    bool tried_ = false;
};

}  // namespace

AuditSink& platform_audit_sink() {
    static AuditSink* const sink = new EventLogAuditSink;
    return *sink;
}

unsigned long audit_process_id() noexcept { return ::GetCurrentProcessId(); }

}  // namespace orvane::hub
