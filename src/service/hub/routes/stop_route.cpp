#include "stop_route.hpp"

#include "route_records.hpp"
#include "service/hub/audit/audit_sink.hpp"
#include "service/hub/supervision/child_slot.hpp"

namespace orvane::hub {

std::string stop_program(const std::optional<PeerAddress>& peer, const SocketOwner& owner) {
    const CallerIdentity caller = route_caller(peer, owner);
    // Recorded as soon as it is collected, before the stop returns.
    const auto record = [&](const EndedProgram& ended) { audit(ended_record(ended, "stop").caller(caller, peer)); };
    if (!stop_child(record)) {
        audit(AuditRecord(AuditEvent::Stopped).field("pid", "none").field("cause", "stop").caller(caller, peer));
    }
    return {};
}

}  // namespace orvane::hub
