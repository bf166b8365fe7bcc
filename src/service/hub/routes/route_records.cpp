#include "route_records.hpp"

#include <mutex>

#include "service/hub/audit/audit_sink.hpp"
#include "service/hub/os_error.hpp"
#include "service/hub/supervision/child_slot.hpp"

namespace orvane::hub {

CallerIdentity route_caller(const std::optional<PeerAddress>& peer, const SocketOwner& owner) {
    // Callers go on unknown only when the kernel could not be asked at all; the trail says
    // why, once per run (it will not change while the service runs).
    if (owner.lookup_error != 0) {
        static std::once_flag once;
        std::call_once(once, [&] {
            audit(AuditRecord(AuditEvent::CallerLookupUnavailable)
                      .field("error", os_error_text(owner.lookup_error))
                      .field("effect", "callers-unknown"));
        });
    }
    return peer ? identify_caller(*peer, owner) : CallerIdentity{};
}

// pid=none for what programs that had ended left behind; processes= where the end of the
// program's tree was counted.
AuditRecord ended_record(const EndedProgram& ended, std::string_view cause) {
    AuditRecord record(AuditEvent::Stopped);
    if (ended.pid < 0) {
        record.field("pid", "none");
    } else {
        record.field("pid", static_cast<long long>(ended.pid));
    }
    record.ended(ended.end);
    if (ended.end.processes >= 0) record.field("processes", ended.end.processes);
    record.field("cause", cause);
    return record;
}

// A program that ended by itself is recorded when it is collected, with no caller: nobody
// asked for its end. Set up before the first launch.
void record_program_exits() {
    static std::once_flag once;
    std::call_once(once, [] {
        on_program_exit([](const EndedProgram& ended) { audit(ended_record(ended, "exited")); });
    });
}

}  // namespace orvane::hub
