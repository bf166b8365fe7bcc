// The asynchronous runtime: one io_context run by one worker thread per logical processor.
#pragma once

#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace orvane::service {

class Runtime {
public:
    // Starts `workers` threads (at least one) running the context.
    explicit Runtime(unsigned workers);
    // Stops the context and waits for the workers to finish.
    ~Runtime();

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& context() noexcept { return context_; }

private:
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

}  // namespace orvane::service
