// Where audit records go: one narrow interface, one implementation per platform.
//
// posix: standard error, one write per line, each line "<N>audit: ..." with N the record's
// syslog priority; journald (StandardError=journal, the unit's default) keeps the priority.
// windows: the Application Event Log, source SERVICE_NAME (the installers register it), event
// id = the AuditEvent value, type from the severity, the record's text as the one string.
//
// Records are never written to the log buffer (/logs) and writing one never fails its
// caller: a record that cannot be written is dropped. Every record the front hands to the sink
// is first stamped with the service's instance (audit_instance()) and the next sequence number,
// from 1, one per record, in the order the sink gets them: a dropped record leaves a gap.
#pragma once

#include <chrono>
#include <string>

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

// This process's id, for the instance (from the platform's sink file).
unsigned long audit_process_id() noexcept;

// "<pid>-<UTC time of the first record, yyyymmddThhmmssZ>": which run of the service wrote a
// record, so that sequence numbers of different runs are never compared.
const std::string& audit_instance();

// Writes `record` to the sink in use: the platform's, unless a test replaced it. Refused starts
// pass through a RefusalFolder first (refusal_folding.hpp): above its rate, a caller's refusals
// are counted into one summary record per interval instead of written one by one. Every other
// record is written, after any summary that is due.
void audit(const AuditRecord& record) noexcept;

// Writes the summaries of folded refusals whose interval has ended. The service host calls it
// about once a second while audit_summary_pending(), so that a summary does not wait for the
// next record.
void audit_flush_due() noexcept;

// Whether a summary of folded refusals is still to be written.
bool audit_summary_pending() noexcept;

// Called (from whichever thread wrote the record, outside every lock) when a summary becomes
// pending where none was: the host's cue to start calling audit_flush_due. Set once, before
// the first record; it must not block.
void on_audit_summary_pending(void (*wake)() noexcept) noexcept;

using AuditClock = std::chrono::steady_clock::time_point (*)();

// For tests: records go to `sink` until it is called again with nullptr (the platform's sink),
// and the folding and the sequence start afresh, timed by `clock` when one is given.
void use_audit_sink(AuditSink* sink, AuditClock clock = nullptr) noexcept;

}  // namespace orvane::hub
