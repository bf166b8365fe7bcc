// The log buffer: one LogRing behind a blocking lock, created on first use.
#include "log_buffer.hpp"

#include <mutex>

#include "log_ring.hpp"

namespace orvane::hub {

namespace {

struct LogBuffer {
    std::mutex mutex;
    LogRing ring{MAX_LOG_LINES, MAX_LOG_BYTES};
    // The joined text, kept until the next entry and shared with every reply that carries it:
    // a GET /logs then costs no copy of the log, and a reply still being sent keeps the text
    // it began with. Null while stale.
    std::shared_ptr<const std::string> joined;
};

// Never destroyed: capture threads are detached and may still append while the process ends.
LogBuffer& the_log_buffer() {
    static LogBuffer* const buffer = new LogBuffer;
    return *buffer;
}

}  // namespace

void log_line(std::string message) {
    LogBuffer& log = the_log_buffer();
    std::shared_ptr<const std::string> stale;  // released outside the lock
    std::lock_guard lock(log.mutex);
    log.ring.append(std::move(message));
    stale = std::move(log.joined);
}

std::shared_ptr<const std::string> log_snapshot() {
    LogBuffer& log = the_log_buffer();
    std::lock_guard lock(log.mutex);
    if (!log.joined) log.joined = std::make_shared<const std::string>(log.ring.snapshot());
    return log.joined;
}

}  // namespace orvane::hub
