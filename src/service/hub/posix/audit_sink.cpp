// Audit records on standard error with syslog priority prefixes.
#include "service/hub/audit/audit_sink.hpp"

#include <errno.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace orvane::hub {

namespace {

class StderrAuditSink final : public AuditSink {
public:
    void write(const AuditRecord& record) noexcept override {
        try {
            const std::string line = syslog_line(record);
            // One writer at a time, so lines from concurrent requests never interleave even
            // where standard error is a stream socket.
            std::lock_guard lock(mutex_);
            std::size_t done = 0;
            while (done < line.size()) {
                const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return;
                done += static_cast<std::size_t>(n);
            }
        } catch (...) {
            // Out of memory: the record is dropped rather than the request failed.
        }
    }

private:
    std::mutex mutex_;
};

}  // namespace

AuditSink& platform_audit_sink() {
    static AuditSink* const sink = new StderrAuditSink;
    return *sink;
}

}  // namespace orvane::hub
