/*
 * Turns what the search for survivors reports into audit records.
 */
#include "survivor_adoption.hpp"

#include "route_records.hpp"
#include "service/hub/audit/audit_sink.hpp"
#include "service/hub/supervision/child_slot.hpp"

namespace orvane::hub {

void adopt_and_record_survivors() {
    // Comes first: a survivor may end as soon as it is watched, and without the exit observer its
    // end would go unrecorded.
    record_program_exits();
    SurvivorEvents events;
    events.adopted = [](long pid, std::string_view found) {
        audit(AuditRecord(AuditEvent::Adopted).field("pid", static_cast<long long>(pid)).field("found", found));
    };
    events.not_adopted = [](long pid, std::string_view reason) {
        AuditRecord record(AuditEvent::NotAdopted);
        if (pid > 0) record.field("pid", static_cast<long long>(pid));
        audit(record.field("reason", reason));
    };
    events.unavailable = [](std::string_view reason, std::string_view error) {
        audit(AuditRecord(AuditEvent::AdoptionUnavailable).field("reason", reason).field("error", error));
    };
    // Reports nothing if an earlier start or stop has already looked for survivors.
    adopt_earlier_programs(events);
}

}  // namespace orvane::hub
