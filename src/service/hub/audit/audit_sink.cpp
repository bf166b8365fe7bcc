#include "audit_sink.hpp"

#include <atomic>
#include <cstdio>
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

// Numbers and writes records under one lock, so the sink gets them in the order of their
// numbers.
struct Writer {
    std::mutex mutex;
    std::uint64_t last = 0;
};

Writer& writer() {
    static Writer* const instance = new Writer;  // never destroyed, as the front
    return *instance;
}

void write_all(std::vector<AuditRecord>& records) noexcept {
    if (records.empty()) return;
    const std::string& instance = audit_instance();
    Writer& w = writer();
    std::lock_guard lock(w.mutex);
    AuditSink* sink = replaced_sink.load();
    AuditSink& target = sink ? *sink : platform_audit_sink();
    for (AuditRecord& record : records) target.write(record.stamp(instance, ++w.last));
}

std::string instance_text() {
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{now - day};
    char text[64];
    std::snprintf(text, sizeof text, "%lu-%04d%02u%02uT%02d%02d%02dZ", audit_process_id(), static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

}  // namespace

const std::string& audit_instance() {
    static const std::string* const instance = new std::string(instance_text());
    return *instance;
}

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
    Writer& w = writer();
    std::lock_guard numbering(w.mutex);
    w.last = 0;
}

}  // namespace orvane::hub
