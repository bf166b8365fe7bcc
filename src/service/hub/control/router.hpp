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
#include "service/hub/launch/start_params.hpp"

namespace orvane::hub {

enum class RouteId { Ping, Start, Stop, Logs };

struct RouteEntry {
    std::string_view method;  // "GET" or "POST"
    std::string_view word;    // the path segment, no "/"
    RouteId id;
};

// Table order decides the refusal combination, so it is fixed here.
inline constexpr std::array<RouteEntry, 4> ROUTE_TABLE{{
    {"GET", "ping", RouteId::Ping},
    {"POST", "start", RouteId::Start},
    {"POST", "stop", RouteId::Stop},
    {"GET", "logs", RouteId::Logs},
}};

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

// The work behind the routes. Each runs synchronously and may block its thread.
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
