/*
 * Keeps the newest entries in a fixed vector used as a circle: append fills free slots, then
 * overwrites the oldest, and snapshot walks from head_ around the end.
 */
#include "log_ring.hpp"

namespace orvane::hub {

LogRing::LogRing(std::size_t capacity) : slots_(capacity == 0 ? 1 : capacity) {}

void LogRing::append(std::string message) {
    message.push_back('\n');
    if (count_ == slots_.size()) {
        // Full: the oldest slot becomes the newest one.
        slots_[head_] = std::move(message);
        // With 3 slots and head_ at 2, the next oldest is at (2 + 1) % 3 = 0.
        head_ = (head_ + 1) % slots_.size();
        return;
    }
    slots_[(head_ + count_) % slots_.size()] = std::move(message);
    ++count_;
}

std::string LogRing::snapshot() const {
    // Zero is split off because 0 - 1 would wrap around in an unsigned type.
    std::size_t total = count_ == 0 ? 0 : count_ - 1;
    for (std::size_t i = 0; i < count_; ++i) total += slots_[(head_ + i) % slots_.size()].size();
    std::string out;
    out.reserve(total);
    for (std::size_t i = 0; i < count_; ++i) {
        if (i != 0) out.push_back('\n');
        out += slots_[(head_ + i) % slots_.size()];
    }
    return out;
}

}  // namespace orvane::hub
