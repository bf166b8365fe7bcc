// LOG_BUFFER: one LogRing behind a blocking lock, created on first use.
#include "log_buffer.hpp"

#include <mutex>

#include "log_ring.hpp"

namespace orvane::hub {

namespace {

struct LogBuffer {
    std::mutex mutex;
    LogRing ring{MAX_LOG_LINES};
    // The joined text, kept until the next entry: reading the log is one copy instead of a
    // walk over every entry, which was most of the work a GET /logs did.
    std::string joined;
    bool joined_stale = true;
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
    log.joined_stale = true;
}

std::string log_snapshot() {
    LogBuffer& log = LOG_BUFFER();
    std::lock_guard lock(log.mutex);
    if (log.joined_stale) {
        log.joined = log.ring.snapshot();
        log.joined_stale = false;
    }
    return log.joined;
}

}  // namespace orvane::hub
