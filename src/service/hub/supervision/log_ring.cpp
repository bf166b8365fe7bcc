#include "log_ring.hpp"

namespace orvane::hub {

LogRing::LogRing(std::size_t capacity, std::size_t max_bytes)
    : slots_(capacity == 0 ? 1 : capacity), max_bytes_(max_bytes) {}

void LogRing::drop_oldest() {
    std::string& oldest = slots_[head_];
    bytes_ -= oldest.size();
    // Released, not just cleared: a long entry must not keep its memory in an idle slot.
    std::string().swap(oldest);
    head_ = (head_ + 1) % slots_.size();
    --count_;
}

void LogRing::append(std::string message) {
    message.push_back('\n');
    if (count_ == slots_.size()) drop_oldest();
    while (count_ > 0 && bytes_ + message.size() > max_bytes_) drop_oldest();
    bytes_ += message.size();
    slots_[(head_ + count_) % slots_.size()] = std::move(message);
    ++count_;
}

std::string LogRing::snapshot() const {
    std::size_t total = count_ == 0 ? 0 : bytes_ + count_ - 1;
    std::string out;
    out.reserve(total);
    for (std::size_t i = 0; i < count_; ++i) {
        if (i != 0) out.push_back('\n');
        out += slots_[(head_ + i) % slots_.size()];
    }
    return out;
}

}  // namespace orvane::hub
