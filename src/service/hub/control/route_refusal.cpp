#include "route_refusal.hpp"

namespace orvane::hub {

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

namespace {

// Position in the ranking; a higher rank wins.
unsigned rank(RefusalKind kind) noexcept {
    switch (kind) {
        case RefusalKind::NotFound: return 0;
        case RefusalKind::MethodNotAllowed: return 1;
        case RefusalKind::UnsupportedMediaType:
        case RefusalKind::BodyReadError:
        case RefusalKind::BodyDeserializeError: return refusal_status(kind);
    }
    return 0;
}

}  // namespace

RouteRefusal combine(RouteRefusal later, const RouteRefusal* so_far) {
    if (so_far != nullptr && rank(so_far->kind()) > rank(later.kind())) return *so_far;
    return later;
}

Reply refusal_reply(const RouteRefusal& r) {
    static const std::string method_not_allowed = "HTTP method not allowed";
    static const std::string unsupported_media_type = "The request's content-type is not supported";
    switch (r.kind()) {
        case RefusalKind::NotFound: return Reply{404, {}, {}};
        case RefusalKind::MethodNotAllowed: return Reply{405, TEXT_PLAIN_UTF8, {}, lent_body(method_not_allowed)};
        case RefusalKind::UnsupportedMediaType:
            return Reply{415, TEXT_PLAIN_UTF8, {}, lent_body(unsupported_media_type)};
        case RefusalKind::BodyReadError:
            return Reply{400, TEXT_PLAIN_UTF8, "Request body read error: " + r.detail()};
        case RefusalKind::BodyDeserializeError:
            return Reply{400, TEXT_PLAIN_UTF8, "Request body deserialize error: " + r.detail()};
    }
    return Reply{500, {}, {}};
}

}  // namespace orvane::hub
