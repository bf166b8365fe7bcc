/*
 * Gathers refusals into a tree of pairs and picks the winner only when the reply is built. combine
 * drops plain not-found refusals as it goes, so they add no pairs. refusal_reply then has resolve
 * walk the tree and turns the winning leaf into a status and text.
 */
#include "route_refusal.hpp"

namespace orvane::hub {

// The NotFound kind is only a filler: is_not_found tests for a pair first, so a pair never counts
// as not found.
RouteRefusal RouteRefusal::pair(RouteRefusal later, RouteRefusal earlier) {
    RouteRefusal r(RefusalKind::NotFound, {});
    r.later_ = std::make_unique<RouteRefusal>(std::move(later));
    r.earlier_ = std::make_unique<RouteRefusal>(std::move(earlier));
    return r;
}

RouteRefusal::RouteRefusal(const RouteRefusal& other)
    : kind_(other.kind_),
      detail_(other.detail_),
      later_(other.later_ ? std::make_unique<RouteRefusal>(*other.later_) : nullptr),
      earlier_(other.earlier_ ? std::make_unique<RouteRefusal>(*other.earlier_) : nullptr) {}

RouteRefusal& RouteRefusal::operator=(const RouteRefusal& other) {
    // The deep copy is complete before the move assignment starts, so if copying throws, the
    // target is unchanged.
    if (this != &other) *this = RouteRefusal(other);
    return *this;
}

unsigned refusal_status(RefusalKind kind) noexcept {
    switch (kind) {
        case RefusalKind::NotFound: return 404;
        case RefusalKind::MethodNotAllowed: return 405;
        case RefusalKind::UnsupportedMediaType: return 415;
        case RefusalKind::BodyReadError:
        case RefusalKind::BodyDeserializeError: return 400;
    }
    return 500;
}

RouteRefusal combine(RouteRefusal later, const RouteRefusal* so_far) {
    if (later.is_not_found() && so_far != nullptr) return *so_far;
    if (so_far == nullptr || so_far->is_not_found()) return later;
    return RouteRefusal::pair(std::move(later), *so_far);
}

// The result refers into the argument's own tree, so it is valid only as long as `refusal` is.
const RouteRefusal& resolve(const RouteRefusal& refusal) {
    if (!refusal.is_pair()) return refusal;
    const RouteRefusal& l = resolve(refusal.later());
    const RouteRefusal& e = resolve(refusal.earlier());
    const unsigned a = refusal_status(l.kind());
    const unsigned b = refusal_status(e.kind());
    if (b == 404) return l;
    if (a == 404) return e;
    // 405 must be settled before the numeric comparison, which would let it beat 400. Later 400
    // with earlier 405 gives 400; later 400 with earlier 415 gives 415.
    if (b == 405) return l;
    if (a == 405) return e;
    if (a < b) return e;
    return l;
}

Reply refusal_reply(const RouteRefusal& refusal) {
    const RouteRefusal& r = resolve(refusal);
    switch (r.kind()) {
        case RefusalKind::NotFound: return Reply{404, {}, {}};
        case RefusalKind::MethodNotAllowed: return Reply{405, TEXT_PLAIN_UTF8, "HTTP method not allowed"};
        case RefusalKind::UnsupportedMediaType:
            return Reply{415, TEXT_PLAIN_UTF8, "The request's content-type is not supported"};
        case RefusalKind::BodyReadError:
            return Reply{400, TEXT_PLAIN_UTF8, "Request body read error: " + r.detail()};
        case RefusalKind::BodyDeserializeError:
            return Reply{400, TEXT_PLAIN_UTF8, "Request body deserialize error: " + r.detail()};
    }
    return Reply{500, {}, {}};
}

}  // namespace orvane::hub
