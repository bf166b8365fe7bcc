// ReadBuffer: the bytes one connection has received and not used yet, in one block the
// connection keeps for its whole life, so reading a request costs no allocation.
//
// Reads go into the free space after the unread bytes (prepare(), then commit() what the
// read delivered); the parser looks at unread() and the connection consume()s what it used.
// prepare() may move the unread bytes to the front of the block, or into a larger block:
// views into unread() are valid only until the next prepare().
//
//   ReadBuffer buffer;
//   socket.async_read_some(buffer.prepare(4096), [&](error_code ec, std::size_t n) {
//       buffer.commit(n);
//       parse(buffer.unread());  ...  buffer.consume(used);
//   });
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "asio_beast.hpp"

namespace orvane::hub::net {

class ReadBuffer {
public:
    std::string_view unread() const noexcept { return std::string_view(data_.get() + start_, end_ - start_); }
    std::size_t size() const noexcept { return end_ - start_; }

    void consume(std::size_t n) noexcept {
        start_ += n;
        if (start_ == end_) start_ = end_ = 0;  // empty: the next read starts at the front
    }

    // Free space for a read of at least `at_least` bytes after the unread ones.
    asio::mutable_buffer prepare(std::size_t at_least) {
        if (capacity_ - end_ < at_least) make_room(at_least);
        return asio::buffer(data_.get() + end_, capacity_ - end_);
    }

    void commit(std::size_t n) noexcept { end_ += n; }

    void append(std::string_view bytes) {
        const asio::mutable_buffer room = prepare(bytes.size());
        std::memcpy(room.data(), bytes.data(), bytes.size());
        commit(bytes.size());
    }

private:
    // The usual request and its reply's next request fit in the first block.
    static constexpr std::size_t INITIAL_CAPACITY = 8 * 1024;

    void make_room(std::size_t at_least) {
        const std::size_t unread = size();
        if (capacity_ - unread >= at_least && data_) {
            std::memmove(data_.get(), data_.get() + start_, unread);
        } else {
            std::size_t capacity = capacity_ ? capacity_ : INITIAL_CAPACITY;
            while (capacity - unread < at_least) capacity *= 2;
            auto grown = std::make_unique_for_overwrite<char[]>(capacity);
            if (unread) std::memcpy(grown.get(), data_.get() + start_, unread);
            data_ = std::move(grown);
            capacity_ = capacity;
        }
        start_ = 0;
        end_ = unread;
    }

    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

}  // namespace orvane::hub::net
