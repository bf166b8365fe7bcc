// Counts the allocations made through the global operator new on the threads that asked for
// it, while they ask (a CountingThisThread exists on them). The allocation tests' executable replaces operator new with the
// counting one (alloc_counter.cpp); no other test binary links it.
#pragma once

#include <cstddef>

namespace orvane::testing_support {

// While it exists, allocations on the thread that made it are counted.
class CountingThisThread {
public:
    CountingThisThread() noexcept;
    ~CountingThisThread();
    CountingThisThread(const CountingThisThread&) = delete;
    CountingThisThread& operator=(const CountingThisThread&) = delete;
};

// Allocations counted so far, over every counted thread.
std::size_t counted_allocations() noexcept;

}  // namespace orvane::testing_support
