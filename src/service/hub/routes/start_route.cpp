#include "start_route.hpp"

#include "route_records.hpp"
#include "service/hub/admission/digest_text.hpp"
#include "service/hub/admission/program_file.hpp"
#include "service/hub/audit/audit_sink.hpp"
#include "service/hub/audit/refusal_reason.hpp"
#include "service/hub/supervision/child_slot.hpp"

namespace orvane::hub {

std::string start_program(const StartParams& params, const AllowedProgram& allowed,
                          const std::optional<PeerAddress>& peer, const SocketOwner& owner) {
    // Completed first: the process that holds the socket now may be gone after the work.
    const CallerIdentity caller = route_caller(peer, owner);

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
    record_program_exits();
    // The launch runs the bytes just hashed, held open by `program`, not whatever the path
    // names by now. Each record is written the moment its step is done: the end of a replaced
    // program before the new one is created, the launch before anyone can end the new program.
    LaunchEvents events;
    events.replaced = [&](const EndedProgram& ended) {
        audit(ended_record(ended, "replaced-by-start").caller(caller, peer));
    };
    // The argument itself is never recorded: it may hold a secret. Its length is.
    // Where the file that runs has a name of its own (Windows: its final path, the program's
    // argv[0]), it stands beside the caller's text.
    events.launched = [&](long pid, const std::string& runs) {
        AuditRecord record(AuditEvent::Launched);
        record.field("path", params.path);
        if (!runs.empty()) record.field("runs", runs);
        audit(record.field("digest", digest)
                  .field("pid", static_cast<long long>(pid))
                  .field("arg_bytes", static_cast<long long>(params.arg.size()))
                  .caller(caller, peer));
    };
    // The stop that ended it has its own record (with pid=none, the slot being empty then);
    // this one names the program it ended, and no caller: the start's caller did not end it.
    events.overtaken = [](const EndedProgram& ended) { audit(ended_record(ended, "stop-during-launch")); };
    // Its launch failed after it was created; the launch-failed record follows.
    events.abandoned = [&](const EndedProgram& ended) {
        audit(ended_record(ended, "launch-failed").caller(caller, peer));
    };
    std::string reply = launch_child(*program, params.arg, events);
    if (!reply.empty()) {
        audit(AuditRecord(AuditEvent::LaunchFailed)
                  .field("path", params.path)
                  .field("digest", digest)
                  .field("error", reply)
                  .caller(caller, peer));
    }
    return reply;
}

}  // namespace orvane::hub
