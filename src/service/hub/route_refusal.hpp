// The outcome of a route that does not accept a request, and how the refusals of
// several routes combine into the one reply the client gets.
#pragma once

#include <memory>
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

// Either one refusal (kind + detail) or a pair (later, earlier) formed by combine().
class RouteRefusal {
public:
    static RouteRefusal not_found() { return RouteRefusal(RefusalKind::NotFound, {}); }
    static RouteRefusal method_not_allowed() { return RouteRefusal(RefusalKind::MethodNotAllowed, {}); }
    static RouteRefusal unsupported_media_type() { return RouteRefusal(RefusalKind::UnsupportedMediaType, {}); }
    static RouteRefusal body_read_error(std::string d) { return RouteRefusal(RefusalKind::BodyReadError, std::move(d)); }
    static RouteRefusal body_deserialize_error(std::string d) {
        return RouteRefusal(RefusalKind::BodyDeserializeError, std::move(d));
    }
    static RouteRefusal pair(RouteRefusal later, RouteRefusal earlier);

    bool is_pair() const noexcept { return later_ != nullptr; }
    bool is_not_found() const noexcept { return !is_pair() && kind_ == RefusalKind::NotFound; }
    RefusalKind kind() const noexcept { return kind_; }
    const std::string& detail() const noexcept { return detail_; }
    const RouteRefusal& later() const { return *later_; }
    const RouteRefusal& earlier() const { return *earlier_; }

    RouteRefusal(const RouteRefusal& other);
    RouteRefusal& operator=(const RouteRefusal& other);
    RouteRefusal(RouteRefusal&&) noexcept = default;
    RouteRefusal& operator=(RouteRefusal&&) noexcept = default;
    ~RouteRefusal() = default;

private:
    RouteRefusal(RefusalKind k, std::string d) : kind_(k), detail_(std::move(d)) {}

    RefusalKind kind_ = RefusalKind::NotFound;
    std::string detail_;
    std::unique_ptr<RouteRefusal> later_;
    std::unique_ptr<RouteRefusal> earlier_;
};

// Status of a single (non-pair) refusal kind.
unsigned refusal_status(RefusalKind kind) noexcept;

// Combines the refusal of a later route with the refusals so far (none yet: nullptr).
// A NotFound from the later route changes nothing; a NotFound so far gives way to it.
RouteRefusal combine(RouteRefusal later, const RouteRefusal* so_far);

// Resolves pairs to the one refusal that wins: not-found loses to everything, 405 to every
// other status, otherwise the higher status wins and equal statuses go to the later route.
const RouteRefusal& resolve(const RouteRefusal& refusal);

// The reply the client gets for a (possibly combined) refusal.
Reply refusal_reply(const RouteRefusal& refusal);

}  // namespace orvane::hub
