#include "audit_sink.hpp"

#include <atomic>

namespace orvane::hub {

namespace {
std::atomic<AuditSink*> replaced_sink{nullptr};
}  // namespace

void audit(const AuditRecord& record) noexcept {
    AuditSink* sink = replaced_sink.load();
    (sink ? *sink : platform_audit_sink()).write(record);
}

void use_audit_sink(AuditSink* sink) noexcept { replaced_sink.store(sink); }

}  // namespace orvane::hub
