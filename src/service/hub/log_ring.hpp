// A bounded ring of log entries: the storage behind LOG_BUFFER, without the lock or the
// process-wide instance, so it can be tested on its own.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orvane::hub {

class LogRing {
public:
    // Room for `capacity` entries (at least 1) is taken here, so appends never grow storage.
    explicit LogRing(std::size_t capacity);

    // Stores message + "\n" as one entry; when the ring is full the oldest entry goes first.
    void append(std::string message);

    // Every entry, oldest first, with one "\n" between neighbours; "" when empty. As each entry
    // ends with "\n", neighbours are separated by an empty line and the text ends in one "\n".
    std::string snapshot() const;

    std::size_t size() const { return count_; }

private:
    std::vector<std::string> slots_;
    std::size_t head_ = 0;   // index of the oldest entry
    std::size_t count_ = 0;
};

}  // namespace orvane::hub
