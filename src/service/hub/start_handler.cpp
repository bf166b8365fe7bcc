#include "start_handler.hpp"

#include <mutex>

#include "service/hub/audit/audit_sink.hpp"
#include "service/hub/audit/caller_identity.hpp"
#include "service/hub/supervision/child_slot.hpp"
#include "service/hub/launch/digest_text.hpp"
#include "service/hub/launch/program_file.hpp"
#include "service/hub/audit/refusal_reason.hpp"
#include "service/hub/os_error.hpp"

namespace orvane::hub {

namespace {

CallerIdentity caller_of(const std::optional<PeerAddress>& peer, const SocketOwner& owner) {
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
void record_exits() {
    static std::once_flag once;
    std::call_once(once, [] {
        on_program_exit([](const EndedProgram& ended) { audit(ended_record(ended, "exited")); });
    });
}

}  // namespace

void adopt_and_record_survivors() {
    record_exits();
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
    adopt_earlier_programs(events);
}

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
    record_exits();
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

std::string stop_program(const std::optional<PeerAddress>& peer, const SocketOwner& owner) {
    const CallerIdentity caller = caller_of(peer, owner);
    // Recorded as soon as it is collected, before the stop returns.
    const auto record = [&](const EndedProgram& ended) { audit(ended_record(ended, "stop").caller(caller, peer)); };
    if (!stop_child(record)) {
        audit(AuditRecord(AuditEvent::Stopped).field("pid", "none").field("cause", "stop").caller(caller, peer));
    }
    return {};
}

}  // namespace orvane::hub
