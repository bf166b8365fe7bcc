// Hands the blocking route work of a connection to BlockingWork and its reply back to the
// connection's thread. Shared by the HTTP/1 and HTTP/2 sessions.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "../router.hpp"
#include "asio_beast.hpp"
#include "blocking_work.hpp"

namespace orvane::hub::net {

// The lane a route's handler runs in; nothing when it answers at once on the I/O thread.
std::optional<WorkLane> work_lane(RouteId route) noexcept;

// The reply when the lane's queue is full: 503 with a text that says to try again.
Reply overloaded_reply(WorkLane lane);

// Queues the handler of `accepted` on its lane. When a worker has run it, `deliver(Reply)` is
// called on `io`; if the ticket is cancelled first, neither runs. Returns the ticket for the
// connection to cancel when its client goes, or nothing when the lane is full (nothing was
// queued). The context behind `io` is kept from running out of work meanwhile.
template <class Deliver>
std::shared_ptr<WorkTicket> submit_route_work(BlockingWork& work, WorkLane lane, Accepted accepted,
                                              const RouteHandlers& handlers, asio::any_io_executor io,
                                              Deliver deliver) {
    auto ticket = std::make_shared<WorkTicket>();
    auto guard = asio::make_work_guard(io);
    const bool queued = work.submit(
        lane, ticket,
        [accepted = std::move(accepted), &handlers, io = std::move(io), guard = std::move(guard),
         deliver = std::move(deliver)]() mutable {
            Reply reply = run_accepted(accepted, handlers);
            // Moved, not copied, into the posted handler: the connection must not be released
            // last on this thread while its own thread might still use it.
            asio::post(io, [deliver = std::move(deliver), reply = std::move(reply)]() mutable {
                deliver(std::move(reply));
            });
        });
    if (!queued) return nullptr;
    return ticket;
}

}  // namespace orvane::hub::net
