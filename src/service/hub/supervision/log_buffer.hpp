// The log buffer: the last MAX_LOG_LINES lines the launched program wrote to its standard
// error, and the text of each launch that failed. GET /logs answers with its snapshot.
//
// Usage: the service has one process-wide log buffer, reached through log_line() and
// log_snapshot(). LogBuffer itself is the ring behind them, usable on its own in tests.
//
//   log_line("program started");                 // one entry: the text and a "\n"
//   std::shared_ptr<const std::string> text = log_snapshot();
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/hub/build_config.hpp"

namespace orvane::hub {

// MAX_LOG_LINES, the entries kept, is fixed by the build (build_config.hpp). The entries'
// total size is bounded too. A captured line is at most 64 KiB (line_splitter.hpp), so the
// log always holds at least the last 15 such lines, and (with the default 100 entries) 100
// lines of up to 10 KiB; a /logs reply stays about 1 MiB however the program writes.
inline constexpr std::size_t MAX_LOG_BYTES = 1024 * 1024;

// A bounded ring of entries behind a blocking lock. Safe to use from any thread.
class LogBuffer {
public:
    // Room for `capacity` entries (at least 1) is taken here, so appends never grow the ring.
    // `max_bytes` bounds the entries' total size (each entry's LF counted): older entries go
    // first until the rest fits, but the newest entry is always kept.
    LogBuffer(std::size_t capacity, std::size_t max_bytes);

    // Stores message + "\n" as one entry; when the ring is full, or the total would exceed
    // max_bytes, the oldest entries go first.
    void append(std::string message);

    // Every entry, oldest first, with one "\n" between neighbours; "" when empty. As each entry
    // ends with "\n", neighbours are separated by an empty line and the text ends in one "\n".
    // The text is built once after each change and then shared: readers hold it without
    // copying, and it stays valid however the log changes meanwhile.
    std::shared_ptr<const std::string> snapshot();

    std::size_t size() const;
    // The entries' total size in bytes, each entry's LF included.
    std::size_t bytes() const;

private:
    void drop_oldest();
    std::string join() const;

    mutable std::mutex mutex_;
    std::vector<std::string> slots_;
    std::size_t max_bytes_;
    std::size_t head_ = 0;  // index of the oldest entry
    std::size_t count_ = 0;
    std::size_t bytes_ = 0;
    // The joined text, kept until the next entry and shared with every reply that carries it:
    // a GET /logs then costs no copy of the log, and a reply still being sent keeps the text
    // it began with. Null while stale.
    std::shared_ptr<const std::string> joined_;
};

// Appends message + "\n" as one entry to the process-wide log buffer (MAX_LOG_LINES entries,
// MAX_LOG_BYTES), dropping the oldest entries when it is full.
void log_line(std::string message);

// The process-wide log buffer's snapshot (LogBuffer::snapshot).
std::shared_ptr<const std::string> log_snapshot();

}  // namespace orvane::hub
