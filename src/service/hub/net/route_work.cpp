/*
 * Decides which routes run on a worker lane instead of the I/O thread, and builds the refusal for
 * a full lane.
 */
#include "route_work.hpp"

namespace orvane::hub::net {

std::optional<WorkLane> work_lane(RouteId route) noexcept {
    switch (route) {
        case RouteId::Start: return WorkLane::Start;
        case RouteId::Stop: return WorkLane::Stop;
        case RouteId::Ping:
        case RouteId::Logs: return std::nullopt;
    }
    // Reached only by a value outside the enumerators above, which then gets no lane.
    return std::nullopt;
}

Reply overloaded_reply(WorkLane lane) {
    Reply reply = text_reply(lane == WorkLane::Start ? "Too many start requests are waiting; try again later"
                                                     : "Too many stop requests are waiting; try again later");
    reply.status = 503;
    return reply;
}

}  // namespace orvane::hub::net
