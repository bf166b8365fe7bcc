/*
 * Replaces the global operator new and delete with malloc and free, adding one to a process-wide
 * atomic count for each allocation made while the calling thread's own flag is set.
 */
#include "alloc_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace orvane::testing_support {
namespace {

std::atomic<std::size_t> allocations{0};
thread_local bool counted = false;

// Out of line so a debugger can stop on each counted allocation.
[[gnu::noinline]] void count_allocation() noexcept { allocations.fetch_add(1); }

}  // namespace

CountingThisThread::CountingThisThread() noexcept { counted = true; }
CountingThisThread::~CountingThisThread() { counted = false; }

std::size_t counted_allocations() noexcept { return allocations.load(); }

}  // namespace orvane::testing_support

void* operator new(std::size_t size) {
    if (orvane::testing_support::counted) orvane::testing_support::count_allocation();
    // malloc(0) may return null, which would be reported here as bad_alloc, so a zero-size request
    // asks for one byte.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
