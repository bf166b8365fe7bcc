// LOG_BUFFER: one LogRing behind a blocking lock, created on first use.
#include "log_buffer.hpp"

#include <mutex>

#include "log_ring.hpp"

namespace orvane::hub {

namespace {

struct LogBuffer {
    std::mutex mutex;
    LogRing ring{MAX_LOG_LINES};
};

// Never destroyed: capture threads are detached and may still append while the process ends.
LogBuffer& LOG_BUFFER() {
    static LogBuffer* const buffer = new LogBuffer;
    return *buffer;
}

}  // namespace

void log_line(std::string message) {
    LogBuffer& log = LOG_BUFFER();
    std::lock_guard lock(log.mutex);
    log.ring.append(std::move(message));
}

std::string log_snapshot() {
    LogBuffer& log = LOG_BUFFER();
    std::lock_guard lock(log.mutex);
    return log.ring.snapshot();
}

}  // namespace orvane::hub
