// The asynchronous runtime: one io_context run by one thread, and the pool that runs the
// route work that blocks.
#pragma once

#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "service/hub/control/net/blocking_work.hpp"

namespace orvane::service {

class Runtime {
public:
    // Starts the thread running the context and the blocking pool. Neither is sized by the
    // machine: one thread serves every connection and blocking work has its own fixed lanes.
    Runtime();
    // Stops the context's thread, then joins the blocking pool (work still waiting is dropped,
    // running work ends and posts its reply into the stopped context, which still exists),
    // and only then destroys the context with the connections it holds.
    ~Runtime();

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& context() noexcept { return context_; }
    hub::net::BlockingWork& blocking_work() noexcept { return blocking_; }

private:
    // Declared first so it is destroyed last: connections destroyed with the context still
    // refer to it.
    hub::net::BlockingWork blocking_;
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
};

}  // namespace orvane::service
