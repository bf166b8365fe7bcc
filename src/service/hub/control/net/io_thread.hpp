// The network objects (the connection registry, the sessions and their timers) belong to the
// one thread that runs the I/O context and take no locks. Debug and sanitizer builds check,
// where such an object is used or destroyed, that this is that thread, so code that touches
// or releases one elsewhere (a worker dropping a job, say) fails at once rather than racing
// by chance.
#pragma once

#include <cassert>

#include "asio_beast.hpp"

namespace orvane::hub::net {

// True on the thread inside `io`'s context, and once that context has stopped: its owner then
// destroys it, with the objects it still holds, on whichever thread it is.
inline bool on_io_thread(const Executor& io) noexcept {
    return io.running_in_this_thread() || io.context().stopped();
}

}  // namespace orvane::hub::net
