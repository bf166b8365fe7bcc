// The outcome of a route that does not accept a request, and how the refusals of
// several routes combine into the one reply the client gets.
#pragma once

#include <string>

#include "reply.hpp"

namespace orvane::hub {

enum class RefusalKind {
    NotFound,              // 404, empty body, no Content-Type
    MethodNotAllowed,      // 405 "HTTP method not allowed"
    UnsupportedMediaType,  // 415 "The request's content-type is not supported"
    BodyReadError,         // 400 "Request body read error: " + detail
    BodyDeserializeError,  // 400 "Request body deserialize error: " + detail
};

// One route's refusal: its kind and, for the 400s, the detail the client is shown.
class RouteRefusal {
public:
    static RouteRefusal not_found() { return RouteRefusal(RefusalKind::NotFound, {}); }
    static RouteRefusal method_not_allowed() { return RouteRefusal(RefusalKind::MethodNotAllowed, {}); }
    static RouteRefusal unsupported_media_type() { return RouteRefusal(RefusalKind::UnsupportedMediaType, {}); }
    static RouteRefusal body_read_error(std::string d) { return RouteRefusal(RefusalKind::BodyReadError, std::move(d)); }
    static RouteRefusal body_deserialize_error(std::string d) {
        return RouteRefusal(RefusalKind::BodyDeserializeError, std::move(d));
    }

    RefusalKind kind() const noexcept { return kind_; }
    const std::string& detail() const noexcept { return detail_; }

private:
    RouteRefusal(RefusalKind k, std::string d) : kind_(k), detail_(std::move(d)) {}

    RefusalKind kind_ = RefusalKind::NotFound;
    std::string detail_;
};

// The status a refusal kind replies with.
unsigned refusal_status(RefusalKind kind) noexcept;

// Folds the refusal of a later route into the winner so far (none yet: nullptr) and returns
// the new winner. The ranking is a total order: not-found loses to everything, 405 to every
// other status, otherwise the higher status wins; on equal rank the later route wins.
RouteRefusal combine(RouteRefusal later, const RouteRefusal* so_far);

// The reply the client gets for the winning refusal.
Reply refusal_reply(const RouteRefusal& refusal);

}  // namespace orvane::hub
