// Audit records in the journal's native form when standard error is the journal, else on
// standard error with syslog priority prefixes.
//
// systemd sets JOURNAL_STREAM to "<device>:<inode>" of the stream it connects standard error
// to; it is the journal only while those match standard error's own (a program run from such a
// unit with its standard error redirected still inherits the variable). Then each record goes
// through sd_journal_sendv with its fields (journal_fields.hpp); a record the journal does not
// take is written as the text line instead, so none is lost by the native form. sd_journal_sendv
// reports success when the journal's socket does not exist at all (it drops the record
// silently), so that case is checked first.
#include "service/hub/audit/audit_sink.hpp"

#include <errno.h>
#include <sys/stat.h>
#include <sys/uio.h>
// No CODE_FILE, CODE_LINE and CODE_FUNC fields: the sink's own place says nothing about the record.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "service/hub/audit/journal_fields.hpp"

namespace orvane::hub {

namespace {

constexpr char JOURNAL_SOCKET[] = "/run/systemd/journal/socket";

bool stderr_is_journal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) return false;
    struct stat st{};
    if (::fstat(STDERR_FILENO, &st) != 0) return false;
    const std::string expected =
        std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" + std::to_string(static_cast<unsigned long long>(st.st_ino));
    return expected == stream;
}

class StderrAuditSink final : public AuditSink {
public:
    void write(const AuditRecord& record) noexcept override {
        try {
            // One writer at a time, so lines from concurrent requests never interleave even
            // where standard error is a stream socket.
            std::lock_guard lock(mutex_);
            if (native_ && send_native(record)) return;
            const std::string line = syslog_line(record);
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
    static bool send_native(const AuditRecord& record) {
        if (::access(JOURNAL_SOCKET, F_OK) != 0) return false;
        const std::vector<std::string> fields = journal_fields(record, program_invocation_short_name);
        std::vector<iovec> parts;
        parts.reserve(fields.size());
        for (const std::string& field : fields) parts.push_back({const_cast<char*>(field.data()), field.size()});
        return ::sd_journal_sendv(parts.data(), static_cast<int>(parts.size())) >= 0;
    }

    std::mutex mutex_;
    const bool native_ = stderr_is_journal();
};

}  // namespace

AuditSink& platform_audit_sink() {
    static AuditSink* const sink = new StderrAuditSink;
    return *sink;
}

unsigned long audit_process_id() noexcept { return static_cast<unsigned long>(::getpid()); }

}  // namespace orvane::hub
