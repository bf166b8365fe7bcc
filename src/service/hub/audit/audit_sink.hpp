// Where audit records go: one narrow interface, one implementation per platform.
//
// posix: standard error, one write per line, each line "<N>audit: ..." with N the record's
// syslog priority; journald (StandardError=journal, the unit's default) keeps the priority.
// windows: the Application Event Log, source SERVICE_NAME (the installers register it), event
// id = the AuditEvent value, type from the severity, the record's text as the one string.
//
// Records are never written to the activity log (/logs) and writing one never fails its
// caller: a record that cannot be written is dropped.
#pragma once

#include "audit_record.hpp"

namespace orvane::hub {

class AuditSink {
public:
    virtual ~AuditSink() = default;
    // Safe to call from any thread.
    virtual void write(const AuditRecord& record) noexcept = 0;
};

// This platform's sink, created on first use and never destroyed.
AuditSink& platform_audit_sink();

// Writes `record` to the sink in use: the platform's, unless a test replaced it.
void audit(const AuditRecord& record) noexcept;

// For tests: records go to `sink` until it is called again with nullptr (the platform's sink).
void use_audit_sink(AuditSink* sink) noexcept;

}  // namespace orvane::hub
