// RequestFront: the one door from the HTTP sessions to the routes. It owns the three steps
// of every request, whichever HTTP version carried it: the head (the web-page refusal, then
// the route table), the body when the route asks for it, and the accepted route's handler,
// run at once or on the workers with its reply brought back to the connection's thread.
// The sessions only move bytes and keep their connection's state.
//
// Usage (on the connection's thread):
//
//   RequestFront front(handlers, work);
//   HeadOutcome outcome = front.head(request_head);      // a Reply here is final
//   if (auto* pending = std::get_if<NeedsBody>(&outcome)) {
//       // ...read the body, or learn why it cannot be had...
//       BodyOutcome done = front.body(request_head, *pending, body_or_why_not);
//   }
//   // Given the Accepted of either step:
//   RequestFront::Answer answer = front.answer(std::move(accepted), executor, weak_from_this(),
//                                              [](Session& self, Reply reply) { /* send it */ });
//   if (auto* reply = std::get_if<Reply>(&answer)) { /* send *reply now */ }
//   else if (std::holds_alternative<RequestFront::ClientGone>(answer)) { /* close the connection */ }
//   else { /* keep the ticket; cancel() it when the client goes before the work begins */ }
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "service/hub/control/reply.hpp"
#include "service/hub/control/request_head.hpp"
#include "service/hub/control/router.hpp"
#include "asio_beast.hpp"
#include "blocking_work.hpp"

namespace orvane::hub::net {

class RequestFront {
public:
    // Both must outlive every connection that uses this front.
    RequestFront(const RouteHandlers& handlers, BlockingWork& work) noexcept : handlers_(&handlers), work_(&work) {}

    // The web-page refusal first, then the route table. A Reply here is final. A start or
    // stop carries its client socket's owner, asked here (caller_identity.hpp).
    static HeadOutcome head(const RequestHead& head);

    // Finishes routing after the body step that head() asked for.
    static BodyOutcome body(const RequestHead& head, const NeedsBody& pending, const BodyResult& body);

    // True when the route's handler may block its thread (hashing a file, launching or
    // reaping the program): answer() then queues it on the workers.
    static bool runs_on_workers(const Accepted& accepted) noexcept { return work_lane(accepted.route).has_value(); }

    // The client of a start or stop had gone when its head arrived (caller_identity.hpp:
    // its socket closing or not there, or the service's end reset): nothing was run or queued,
    // nobody is there to read a reply, and the connection is to be closed.
    struct ClientGone {};

    // The reply to send now, the ticket of work queued on the workers, or nothing to do.
    using Answer = std::variant<Reply, std::shared_ptr<WorkTicket>, ClientGone>;

    // Runs the handler of `accepted`. One that does not block runs here and its reply is
    // returned. One that may block is queued on its lane and its ticket returned: when a
    // worker has run it, `deliver(*owner, Reply)` is called on `io` if `owner` still exists;
    // if the ticket is cancelled first, neither runs. A full lane returns the 503 "try again
    // later" reply (nothing was queued); so does a start or stop whose caller already has as
    // many waiting as the lane allows. A start or stop whose client had gone when its head
    // arrived (SocketOwner::gone) is neither run nor queued: ClientGone. The context behind
    // `io` is kept from running out of work meanwhile.
    //
    // The work holds nothing of the connection's: the owner only weakly, locked on `io`
    // alone, and `deliver` must be plain data (a capture-less lambda, or one capturing ids),
    // so the work can end or be dropped on a worker without releasing anything of the I/O
    // thread's there. A handler that throws is answered 500; the worker goes on.
    template <class Owner, class Deliver>
    Answer answer(Accepted accepted, Executor io, std::weak_ptr<Owner> owner, Deliver deliver) const;

private:
    // The lane a route's handler runs in; nothing when it answers at once on the I/O thread.
    static std::optional<WorkLane> work_lane(RouteId route) noexcept;
    static Reply overloaded_reply(WorkLane lane);
    // Who a start or a stop takes turns as (BlockingWork::submit): caller_key.hpp.
    static std::optional<std::uint64_t> turn_key(const Accepted& accepted) noexcept;
    // run_accepted(), with an exception answered 500 rather than ending the worker.
    static Reply run_guarded(const Accepted& accepted, const RouteHandlers& handlers) noexcept;

    const RouteHandlers* handlers_;
    BlockingWork* work_;
};

template <class Owner, class Deliver>
RequestFront::Answer RequestFront::answer(Accepted accepted, Executor io, std::weak_ptr<Owner> owner,
                                          Deliver deliver) const {
    static_assert(std::is_trivially_copyable_v<Deliver>,
                  "deliver must own nothing: it may be destroyed on a worker");
    const std::optional<WorkLane> lane = work_lane(accepted.route);
    if (!lane) return run_accepted(accepted, *handlers_);
    if (accepted.owner.gone) return ClientGone{};
    auto ticket = std::make_shared<WorkTicket>();
    auto guard = asio::make_work_guard(io);
    const std::optional<std::uint64_t> caller = turn_key(accepted);
    const bool queued = work_->submit(
        *lane, ticket,
        [accepted = std::move(accepted), handlers = handlers_, io, guard = std::move(guard), owner = std::move(owner),
         deliver]() mutable {
            Reply reply = run_guarded(accepted, *handlers);
            asio::post(io, [owner = std::move(owner), deliver, reply = std::move(reply)]() mutable {
                if (std::shared_ptr<Owner> self = owner.lock()) deliver(*self, std::move(reply));
            });
        },
        caller);
    if (!queued) return overloaded_reply(*lane);
    return ticket;
}

}  // namespace orvane::hub::net
