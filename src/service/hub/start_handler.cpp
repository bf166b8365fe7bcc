#include "start_handler.hpp"

#include "service/hub/audit/audit_sink.hpp"
#include "service/hub/audit/caller_identity.hpp"
#include "service/hub/supervision/child_slot.hpp"
#include "service/hub/launch/digest_text.hpp"
#include "service/hub/launch/program_file.hpp"
#include "service/hub/audit/refusal_reason.hpp"

namespace orvane::hub {

namespace {

CallerIdentity caller_of(const std::optional<PeerAddress>& peer, const SocketOwner& owner) {
    return peer ? identify_caller(*peer, owner) : CallerIdentity{};
}

AuditRecord ended_record(const EndedProgram& ended, std::string_view cause) {
    AuditRecord record(AuditEvent::Stopped);
    record.field("pid", static_cast<long long>(ended.pid)).ended(ended.end).field("cause", cause);
    return record;
}

}  // namespace

std::string start_program(const StartParams& params, const AllowedProgram& allowed,
                          const std::optional<PeerAddress>& peer, const SocketOwner& owner) {
    // Completed first: the process that holds the socket now may be gone after the work.
    const CallerIdentity caller = caller_of(peer, owner);

    // Why the file could not be read is nobody's business: the refusal simply shows no digest.
    // A file of any other size than the allowed program's is refused the same way, unread.
    auto program = open_program_file(params.path, allowed.size);
    const std::string digest = program ? program->digest_hex() : std::string();
    if (!digest_matches(digest, allowed.sha256)) {
        AuditRecord record(AuditEvent::Refused);
        record.field("path", params.path)
            .field("reason", refusal_reason_name(program ? RefusalReason::DigestMismatch
                                                         : open_refusal_reason(program.error())));
        if (program) record.field("digest", digest);
        audit(record.caller(caller, peer));
        return refusal_message(digest, allowed.sha256);
    }
    // The launch runs the bytes just hashed, held open by `program`, not whatever the path
    // names by now.
    LaunchReport report;
    std::string reply = launch_child(*program, params.arg, &report);
    if (report.replaced) audit(ended_record(*report.replaced, "replaced-by-start").caller(caller, peer));
    if (!reply.empty()) {
        audit(AuditRecord(AuditEvent::LaunchFailed)
                  .field("path", params.path)
                  .field("digest", digest)
                  .field("error", reply)
                  .caller(caller, peer));
        return reply;
    }
    // The argument itself is never recorded: it may hold a secret. Its length is.
    audit(AuditRecord(AuditEvent::Launched)
              .field("path", params.path)
              .field("digest", digest)
              .field("pid", static_cast<long long>(report.pid))
              .field("arg_bytes", static_cast<long long>(params.arg.size()))
              .caller(caller, peer));
    // The stop that ended it has its own record (with pid=none, the slot being empty then);
    // this one names the program it ended, and no caller: the start's caller did not end it.
    if (report.overtaken) audit(ended_record(*report.overtaken, "stop-during-launch"));
    return reply;
}

std::string stop_program(const std::optional<PeerAddress>& peer, const SocketOwner& owner) {
    const CallerIdentity caller = caller_of(peer, owner);
    if (std::optional<EndedProgram> ended = stop_child()) {
        audit(ended_record(*ended, "stop").caller(caller, peer));
    } else {
        audit(AuditRecord(AuditEvent::Stopped).field("pid", "none").field("cause", "stop").caller(caller, peer));
    }
    return {};
}

}  // namespace orvane::hub
