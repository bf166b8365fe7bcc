// Descriptors 0, 1 and 2 held open before the service opens anything of its own.
#pragma once

namespace orvane::service {

// Opens /dev/null on each of standard input, output and error that is closed. Otherwise the
// service's own first descriptors (its epoll, event, timer and socket descriptors) would take
// those numbers, and the audit records written to standard error would go into one of them, to
// a client where that is a connection. Returns false when a closed one could not be filled;
// the service must not run then. Call it before anything else opens a descriptor.
bool fill_standard_descriptors() noexcept;

}  // namespace orvane::service
