#include "runtime.hpp"

namespace orvane::service {

// One thread: the service's I/O is light, and two threads running one context hand every
// event to each other through the context's lock and a futex wake-up, which cost about a
// tenth more CPU per HTTP/1.1 request than one thread serving everything (bench/RESULTS.md).
// Work that blocks does not run on this thread: the server posts it to a pool of its own.
Runtime::Runtime(unsigned /*processors*/) : context_(1), work_(boost::asio::make_work_guard(context_)) {
    thread_ = std::thread([this] { context_.run(); });
}

Runtime::~Runtime() {
    work_.reset();
    context_.stop();
    thread_.join();
}

}  // namespace orvane::service
