#include "router.hpp"

#include "request_target.hpp"
#include "service/hub/admission/start_body.hpp"

namespace orvane::hub {

std::string_view target_path(std::string_view target) noexcept {
    if (std::optional<RequestTarget> parsed = parse_request_target(target)) return parsed->path;
    // Refused by route_head before any route looks at it; read as a plain path meanwhile.
    return path_of(target);
}

namespace {

// Segment test: on a match, the position after the segment and one following "/".
bool match_segment(std::string_view path, std::size_t& pos, std::string_view word) {
    const std::size_t end = std::min(path.find('/', pos), path.size());
    if (path.substr(pos, end - pos) != word) return false;
    pos = end < path.size() ? end + 1 : end;
    return true;
}

// Tries the routes from index `first` on; every route starts from the same position of `path`
// (the target's, read once by the caller).
HeadOutcome route_from(const RequestHead& head, std::string_view path, std::size_t first, std::size_t start_pos,
                       std::optional<RouteRefusal> so_far) {
    for (std::size_t i = first; i < ROUTE_TABLE.size(); ++i) {
        const RouteEntry& route = ROUTE_TABLE[i];
        std::size_t pos = start_pos;
        std::optional<RouteRefusal> refusal;
        if (head.method != route.method) {
            refusal = RouteRefusal::method_not_allowed();
        } else if (!match_segment(path, pos, route.word)) {
            refusal = RouteRefusal::not_found();
        } else if (route.id == RouteId::Start) {  // the one route with a body
            if (!start_content_type_passes(head.content_type)) {
                refusal = RouteRefusal::unsupported_media_type();
            } else {
                return NeedsBody{i, start_pos, so_far ? std::move(*so_far) : RouteRefusal::not_found(), path};
            }
        } else {
            return Accepted{route.id, {}, head.peer};
        }
        so_far = combine(std::move(*refusal), so_far ? &*so_far : nullptr);
    }
    return refusal_reply(*so_far);
}

std::size_t initial_position(std::string_view path) { return !path.empty() && path[0] == '/' ? 1 : 0; }

}  // namespace

HeadOutcome route_head(const RequestHead& head) { return route_head(head, parse_request_target(head.target)); }

HeadOutcome route_head(const RequestHead& head, const std::optional<RequestTarget>& target) {
    if (!target) return Reply{400, TEXT_PLAIN_UTF8, UNUSABLE_TARGET_TEXT};
    return route_from(head, target->path, 0, initial_position(target->path), std::nullopt);
}

BodyOutcome route_body(const RequestHead& head, const NeedsBody& pending, const BodyResult& body) {
    expected<StartParams, RouteRefusal> params = decode_start_body(body);
    if (params) return Accepted{ROUTE_TABLE[pending.route_index].id, std::move(params).value(), head.peer, pending.owner};
    // NeedsBody stores NotFound for "nothing refused yet", which combine() treats alike.
    RouteRefusal so_far = combine(std::move(params).error(), &pending.so_far);
    HeadOutcome rest =
        route_from(head, pending.path, pending.route_index + 1, pending.path_pos, std::move(so_far));
    if (auto* accepted = std::get_if<Accepted>(&rest)) return std::move(*accepted);
    // No route after "start" reads a body, so the rest ends in a reply.
    return std::get<Reply>(std::move(rest));
}

Reply run_accepted(const Accepted& accepted, const RouteHandlers& handlers) {
    // The handlers outlive every connection (serve_hub.hpp): the digest text is lent.
    switch (route_entry(accepted.route).reply) {
        case ReplyKind::LentText: return Reply{200, TEXT_PLAIN_UTF8, {}, lent_body(handlers.ping_text)};
        case ReplyKind::SharedText: return Reply{200, TEXT_PLAIN, {}, handlers.logs()};
        case ReplyKind::Text:
            return text_reply(accepted.route == RouteId::Start
                                  ? handlers.start(accepted.params, accepted.peer, accepted.owner)
                                  : handlers.stop(accepted.peer, accepted.owner));
    }
    return Reply{500, {}, {}};
}

}  // namespace orvane::hub
