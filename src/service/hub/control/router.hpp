// The route table and the matching rules. Pure: a request head (and, for "start", its
// body) in, a decision out. The blocking work behind a route runs in run_accepted().
// The HTTP sessions reach these through net/request_front.hpp, which puts the web-page
// check in front of route_head() and runs the handlers off the I/O thread.
//
// Usage: the head first, then the body if asked for, then the accepted route's handler.
//
//   HeadOutcome outcome = route_head(head);
//   if (auto* reply = std::get_if<Reply>(&outcome)) return *reply;   // refused
//   if (auto* pending = std::get_if<NeedsBody>(&outcome)) {
//       BodyOutcome done = route_body(head, *pending, body);         // the body or why not
//       if (auto* reply = std::get_if<Reply>(&done)) return *reply;
//       return run_accepted(std::get<Accepted>(done), handlers);     // may block
//   }
//   return run_accepted(std::get<Accepted>(outcome), handlers);      // may block
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/expected.hpp"
#include "reply.hpp"
#include "request_head.hpp"
#include "request_target.hpp"
#include "route_refusal.hpp"
#include "work_lane.hpp"
#include "service/hub/admission/start_params.hpp"

namespace orvane::hub {

enum class RouteId { Ping, Start, Stop, Logs };

// How a route's reply is shaped from what its handler gives.
enum class ReplyKind {
    LentText,    // RouteHandlers::ping_text itself, lent: text/plain; charset=utf-8
    Text,        // the handler's text: text/plain; charset=utf-8
    SharedText,  // the handler's shared text, not copied: text/plain
};

// One route: how it is matched, where its handler runs and how its reply is shaped.
struct RouteEntry {
    std::string_view method;        // "GET" or "POST"
    std::string_view word;          // the path segment, no "/"
    RouteId id;
    std::optional<WorkLane> lane;   // nothing: it answers at once on the I/O thread
    ReplyKind reply;
};

// Table order decides the refusal combination, so it is fixed here.
inline constexpr std::array<RouteEntry, 4> ROUTE_TABLE{{
    {.method = "GET", .word = "ping", .id = RouteId::Ping, .lane = std::nullopt, .reply = ReplyKind::LentText},
    {.method = "POST", .word = "start", .id = RouteId::Start, .lane = WorkLane::Start, .reply = ReplyKind::Text},
    {.method = "POST", .word = "stop", .id = RouteId::Stop, .lane = WorkLane::Stop, .reply = ReplyKind::Text},
    {.method = "GET", .word = "logs", .id = RouteId::Logs, .lane = std::nullopt, .reply = ReplyKind::SharedText},
}};

// The table's row of a route.
constexpr const RouteEntry& route_entry(RouteId id) noexcept {
    for (const RouteEntry& entry : ROUTE_TABLE) {
        if (entry.id == id) return entry;
    }
    return ROUTE_TABLE[0];  // unreachable: every RouteId has its row
}

// A route accepted the request; params is filled for "start" only. `peer` is the request
// head's and `owner` the client socket's owner taken when the head arrived (routing leaves it
// unasked; net/request_front.cpp fills it), both passed on to the start and stop handlers for
// the audit trail.
struct Accepted {
    RouteId route;
    StartParams params;
    std::optional<PeerAddress> peer;
    SocketOwner owner{};
};

// "start" passed its method, segment and content-type tests and now needs the body.
// Carries what routing needs to resume after the body has been read, the target's path
// included, so that the target is not read again.
struct NeedsBody {
    std::size_t route_index;
    std::size_t path_pos;
    RouteRefusal so_far;
    std::string_view path;  // into the head's target (or a constant): lives as the request does
    SocketOwner owner{};    // taken with the head, handed on to the Accepted
};

using HeadOutcome = std::variant<Accepted, NeedsBody, Reply>;
using BodyOutcome = std::variant<Accepted, Reply>;

// The body as the transport delivered it, or the transport's description of why it could not.
using BodyResult = expected<std::string_view, std::string>;

// Routes a request by its head. A Reply here is always a refusal reply: one of the routes'
// refusals, or 400 UNUSABLE_TARGET_TEXT for a target with a scheme other than http://.
HeadOutcome route_head(const RequestHead& head);
// The same with the target already read by parse_request_target(head.target).
HeadOutcome route_head(const RequestHead& head, const std::optional<RequestTarget>& target);

// Finishes routing after the body step that route_head asked for.
BodyOutcome route_body(const RequestHead& head, const NeedsBody& pending, const BodyResult& body);

// The work behind the routes, one member per route. Each runs synchronously and may block its
// thread (where, the route's row says). Fill it by designated initializers, every member
// named: with the warnings the build treats as errors, a member left out does not compile.
//
//   const RouteHandlers handlers{
//       .ping_text = "digest",
//       .start = [](const StartParams&, const std::optional<PeerAddress>&, const SocketOwner&) { return ""s; },
//       .stop = [](const std::optional<PeerAddress>&, const SocketOwner&) { return ""s; },
//       .logs = [] { return std::make_shared<const std::string>(); },
//   };
struct RouteHandlers {
    std::string ping_text;
    std::function<std::string(const StartParams&, const std::optional<PeerAddress>&, const SocketOwner&)> start;
    std::function<std::string(const std::optional<PeerAddress>&, const SocketOwner&)> stop;
    // The log's text, shared rather than copied: it can be large and is read often.
    std::function<std::shared_ptr<const std::string>()> logs;
};

// Runs the handler of an accepted route and shapes its reply. The ping reply's body is
// `handlers.ping_text` itself, lent rather than copied: `handlers` must outlive the reply.
Reply run_accepted(const Accepted& accepted, const RouteHandlers& handlers);

// The path of a request target (see request_target.hpp): the path of an absolute-form target,
// the query and fragment cut off, and an empty path counting as "/".
std::string_view target_path(std::string_view target) noexcept;

}  // namespace orvane::hub
