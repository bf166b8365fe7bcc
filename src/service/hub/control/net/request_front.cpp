#include "request_front.hpp"

#include "service/hub/audit/caller_identity.hpp"
#include "service/hub/audit/caller_key.hpp"
#include "service/hub/control/request_target.hpp"
#include "service/hub/control/web_origin.hpp"

namespace orvane::hub::net {

HeadOutcome RequestFront::head(const RequestHead& head) {
    // The target is read once, for the web-page check and the routes alike.
    const std::optional<RequestTarget> target = parse_request_target(head.target);
    if (std::optional<Reply> refusal = refuse_web_request(head, target)) return std::move(*refusal);
    HeadOutcome outcome = route_head(head, target);
    // The requests that are recorded learn who sent them now, while the connection is surely
    // open: by the time a worker takes them the client may have closed or, after a reset,
    // another user may hold the same ports.
    if (auto* accepted = std::get_if<Accepted>(&outcome)) {
        if (runs_on_workers(*accepted)) accepted->owner = socket_owner(head.peer, head.connection);
    } else if (auto* pending = std::get_if<NeedsBody>(&outcome)) {
        pending->owner = socket_owner(head.peer, head.connection);
    }
    return outcome;
}

std::optional<std::uint64_t> RequestFront::turn_key(const Accepted& accepted) noexcept {
    if (!runs_on_workers(accepted)) return std::nullopt;
    return caller_key(accepted.owner);
}

BodyOutcome RequestFront::body(const RequestHead& head, const NeedsBody& pending, const BodyResult& body) {
    return route_body(head, pending, body);
}

std::optional<WorkLane> RequestFront::work_lane(RouteId route) noexcept { return route_entry(route).lane; }

Reply RequestFront::run_guarded(const Accepted& accepted, const RouteHandlers& handlers) noexcept {
    try {
        return run_accepted(accepted, handlers);
    } catch (...) {
        // The handlers report their failures in their text; this is the last resort (memory
        // exhausted, say). The client is told, and the worker lives on for the next job.
        Reply reply{500, {}, {}};
        return reply;
    }
}

Reply RequestFront::overloaded_reply(WorkLane lane) {
    Reply reply = text_reply(lane == WorkLane::Start ? "Too many start requests are waiting; try again later"
                                                     : "Too many stop requests are waiting; try again later");
    reply.status = 503;
    return reply;
}

}  // namespace orvane::hub::net
