#include "audit_sink.hpp"

#include <atomic>
#include <mutex>
#include <vector>

#include "refusal_folding.hpp"

namespace orvane::hub {

namespace {

std::atomic<AuditSink*> replaced_sink{nullptr};
std::atomic<AuditClock> replaced_clock{nullptr};
std::atomic<void (*)() noexcept> summary_waker{nullptr};

std::chrono::steady_clock::time_point audit_now() {
    const AuditClock clock = replaced_clock.load();
    return clock ? clock() : std::chrono::steady_clock::now();
}

// The folding state of the whole process, behind its own lock. Records are decided under the
// lock and written after it, in the order decided.
struct Front {
    std::mutex mutex;
    RefusalFolder folder;
};

Front& front() {
    static Front* const instance = new Front;  // never destroyed: records may come until _exit
    return *instance;
}

void write_all(const std::vector<AuditRecord>& records) noexcept {
    AuditSink* sink = replaced_sink.load();
    AuditSink& target = sink ? *sink : platform_audit_sink();
    for (const AuditRecord& record : records) target.write(record);
}

}  // namespace

void audit(const AuditRecord& record) noexcept {
    try {
        std::vector<AuditRecord> out;
        bool became_pending = false;
        {
            Front& f = front();
            std::lock_guard lock(f.mutex);
            const bool was_pending = f.folder.summary_pending();
            f.folder.pass(record, audit_now(), out);
            became_pending = !was_pending && f.folder.summary_pending();
        }
        write_all(out);
        if (became_pending) {
            if (void (*wake)() noexcept = summary_waker.load()) wake();
        }
    } catch (...) {
        // Out of memory: the record is dropped rather than the request failed.
    }
}

void audit_flush_due() noexcept {
    try {
        std::vector<AuditRecord> out;
        {
            Front& f = front();
            std::lock_guard lock(f.mutex);
            f.folder.flush_due(audit_now(), out);
        }
        write_all(out);
    } catch (...) {
    }
}

bool audit_summary_pending() noexcept {
    Front& f = front();
    std::lock_guard lock(f.mutex);
    return f.folder.summary_pending();
}

void on_audit_summary_pending(void (*wake)() noexcept) noexcept { summary_waker.store(wake); }

void use_audit_sink(AuditSink* sink, AuditClock clock) noexcept {
    Front& f = front();
    std::lock_guard lock(f.mutex);
    replaced_sink.store(sink);
    replaced_clock.store(sink ? clock : nullptr);
    f.folder = RefusalFolder();
}

}  // namespace orvane::hub
