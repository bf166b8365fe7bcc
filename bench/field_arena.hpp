// Storage for one request's header fields, for the kernel that measures Beast's parser as the
// HTTP/1 session once used it. That parser is rebuilt for every request and keeps each field in
// a node of its own; from the heap that is an allocation and a free per field per request. Here
// a node is a bump of a pointer in a block kept across requests, and all go at once on reset().
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace orvane::hub::net {

class FieldArena {
public:
    FieldArena() = default;
    FieldArena(const FieldArena&) = delete;
    FieldArena& operator=(const FieldArena&) = delete;

    // Falls back to the heap once the block is full, so a large head still parses.
    void* allocate(std::size_t size, std::size_t align) {
        const std::size_t start = (used_ + align - 1) & ~(align - 1);
        if (align <= alignof(std::max_align_t) && start + size <= sizeof block_) {
            used_ = start + size;
            return block_ + start;
        }
        return ::operator new(size);
    }

    void deallocate(void* p) noexcept {
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        const auto begin = reinterpret_cast<std::uintptr_t>(block_);
        if (at >= begin && at < begin + sizeof block_) return;  // freed together by reset()
        ::operator delete(p);
    }

    // Only once nothing allocated here is in use any more.
    void reset() noexcept { used_ = 0; }

private:
    // Enough for the heads ordinary clients send; bigger ones spill to the heap.
    alignas(std::max_align_t) std::byte block_[2048];
    std::size_t used_ = 0;
};

// The standard allocator interface over a FieldArena.
template <class T>
class FieldAllocator {
public:
    using value_type = T;

    explicit FieldAllocator(FieldArena& arena) noexcept : arena_(&arena) {}
    template <class U>
    FieldAllocator(const FieldAllocator<U>& other) noexcept : arena_(other.arena()) {}

    T* allocate(std::size_t n) { return static_cast<T*>(arena_->allocate(n * sizeof(T), alignof(T))); }
    void deallocate(T* p, std::size_t) noexcept { arena_->deallocate(p); }

    FieldArena* arena() const noexcept { return arena_; }

    template <class U>
    bool operator==(const FieldAllocator<U>& other) const noexcept {
        return arena_ == other.arena();
    }

private:
    FieldArena* arena_;
};

}  // namespace orvane::hub::net
