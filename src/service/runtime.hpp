// The asynchronous runtime: one io_context run by one thread.
#pragma once

#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace orvane::service {

class Runtime {
public:
    // Starts the thread running the context. The hosts pass the processor count; it sizes
    // nothing here, as one thread serves every connection and blocking work has its own pool.
    explicit Runtime(unsigned processors);
    // Stops the context and waits for the workers to finish.
    ~Runtime();

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& context() noexcept { return context_; }

private:
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
};

}  // namespace orvane::service
