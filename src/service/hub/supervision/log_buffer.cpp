#include "log_buffer.hpp"

namespace orvane::hub {

LogBuffer::LogBuffer(std::size_t capacity, std::size_t max_bytes)
    : slots_(capacity == 0 ? 1 : capacity), max_bytes_(max_bytes) {}

void LogBuffer::drop_oldest() {
    std::string& oldest = slots_[head_];
    bytes_ -= oldest.size();
    // Released, not just cleared: a long entry must not keep its memory in an idle slot.
    std::string().swap(oldest);
    head_ = (head_ + 1) % slots_.size();
    --count_;
}

void LogBuffer::append(std::string message) {
    message.push_back('\n');
    std::shared_ptr<const std::string> stale;  // released outside the lock
    std::lock_guard lock(mutex_);
    if (count_ == slots_.size()) drop_oldest();
    while (count_ > 0 && bytes_ + message.size() > max_bytes_) drop_oldest();
    bytes_ += message.size();
    slots_[(head_ + count_) % slots_.size()] = std::move(message);
    ++count_;
    stale = std::move(joined_);
}

std::string LogBuffer::join() const {
    const std::size_t total = count_ == 0 ? 0 : bytes_ + count_ - 1;
    std::string out;
    out.reserve(total);
    for (std::size_t i = 0; i < count_; ++i) {
        if (i != 0) out.push_back('\n');
        out += slots_[(head_ + i) % slots_.size()];
    }
    return out;
}

std::shared_ptr<const std::string> LogBuffer::snapshot() {
    std::lock_guard lock(mutex_);
    if (!joined_) joined_ = std::make_shared<const std::string>(join());
    return joined_;
}

std::size_t LogBuffer::size() const {
    std::lock_guard lock(mutex_);
    return count_;
}

std::size_t LogBuffer::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

namespace {

// LOG_BUFFER, created on first use and never destroyed: capture threads are detached and may
// still append while the process ends.
LogBuffer& process_log_buffer() {
    static LogBuffer* const LOG_BUFFER = new LogBuffer(MAX_LOG_LINES, MAX_LOG_BYTES);
    return *LOG_BUFFER;
}

}  // namespace

void log_line(std::string message) { process_log_buffer().append(std::move(message)); }

std::shared_ptr<const std::string> log_snapshot() { return process_log_buffer().snapshot(); }

}  // namespace orvane::hub
