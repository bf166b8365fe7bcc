// A bounded ring of log entries: the storage behind the log buffer (log_buffer.hpp), without
// the lock or the process-wide instance, so it can be tested on its own.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orvane::hub {

class LogRing {
public:
    // Room for `capacity` entries (at least 1) is taken here, so appends never grow the ring.
    // `max_bytes` bounds the entries' total size (each entry's LF counted): older entries go
    // first until the rest fits, but the newest entry is always kept.
    LogRing(std::size_t capacity, std::size_t max_bytes);

    // Stores message + "\n" as one entry; when the ring is full, or the total would exceed
    // max_bytes, the oldest entries go first.
    void append(std::string message);

    // Every entry, oldest first, with one "\n" between neighbours; "" when empty. As each entry
    // ends with "\n", neighbours are separated by an empty line and the text ends in one "\n".
    std::string snapshot() const;

    std::size_t size() const { return count_; }
    // The entries' total size in bytes, each entry's LF included.
    std::size_t bytes() const { return bytes_; }

private:
    void drop_oldest();

    std::vector<std::string> slots_;
    std::size_t max_bytes_;
    std::size_t head_ = 0;   // index of the oldest entry
    std::size_t count_ = 0;
    std::size_t bytes_ = 0;
};

}  // namespace orvane::hub
