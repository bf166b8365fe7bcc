// What the start and stop routes and the adoption of survivors share for their audit
// records: the caller of a request, the record of a program's end, and the recording of
// programs that end by themselves.
#pragma once

#include <optional>
#include <string_view>

#include "service/hub/audit/audit_record.hpp"
#include "service/hub/audit/caller_identity.hpp"
#include "service/hub/control/peer_address.hpp"
#include "service/hub/supervision/child_slot.hpp"

namespace orvane::hub {

// The caller of a start or stop: `owner` is what the kernel said of the client's socket when
// the request arrived (caller_identity.hpp); without a peer the caller is "unknown". When the
// kernel could not be asked at all, a caller-lookup-unavailable record says so once per run.
CallerIdentity route_caller(const std::optional<PeerAddress>& peer, const SocketOwner& owner);

// The "stopped" record of a program's end with its `cause`: pid=none for what programs that
// had ended left behind, processes= where the end of the program's tree was counted.
AuditRecord ended_record(const EndedProgram& ended, std::string_view cause);

// From the first call on, a program that ends by itself is recorded when it is collected
// ("stopped ... cause=exited"), with no caller: nobody asked for its end. Once per process.
void record_program_exits();

}  // namespace orvane::hub
