#include "runtime.hpp"

#include "service/hub/control/net/limits.hpp"

namespace orvane::service {

// One thread: the service's I/O is light, and two threads running one context hand every
// event to each other through the context's lock and a futex wake-up, which cost about a
// tenth more CPU per HTTP/1.1 request than one thread serving everything (bench/RESULTS.md).
// Work that blocks does not run on this thread: the server posts it to the blocking pool.
// Since every socket and timer is used from this thread alone, the reactor's per-socket lock
// is switched off (UNSAFE_IO); the scheduler keeps its lock, which the pool's threads take
// when they post a reply back.
Runtime::Runtime()
    : blocking_(hub::net::BlockingWorkLimits{hub::net::START_WORKERS, hub::net::MAX_WAITING_STARTS,
                                             hub::net::MAX_WAITING_STOPS}),
      context_(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO),
      work_(boost::asio::make_work_guard(context_)) {
    thread_ = std::thread([this] { context_.run(); });
}

Runtime::~Runtime() {
    work_.reset();
    context_.stop();
    thread_.join();
    // Before the context goes: a job finishing now posts its reply into it.
    blocking_.join();
}

}  // namespace orvane::service
