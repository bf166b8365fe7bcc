#include "runtime.hpp"

namespace orvane::service {

Runtime::Runtime(unsigned workers)
    : context_(static_cast<int>(workers == 0 ? 1 : workers)), work_(boost::asio::make_work_guard(context_)) {
    if (workers == 0) workers = 1;
    threads_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { context_.run(); });
}

Runtime::~Runtime() {
    work_.reset();
    context_.stop();
    for (std::thread& t : threads_) t.join();
}

}  // namespace orvane::service
