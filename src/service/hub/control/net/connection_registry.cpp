/*
 * Tracks admitted connections in a vector of raw entry pointers and, when it is full, scans it for
 * one to close. Each slot owns its entry, and a registered entry shares ownership of the state, so
 * the state outlives the registry object while such slots remain. An entry leaves the vector
 * through its slot's release or through eviction; both clear its registry pointer, which turns
 * later release and touch calls into no-ops.
 */
#include "connection_registry.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

#include "io_thread.hpp"

namespace orvane::hub::net {

struct ConnectionRegistry::State {
    std::size_t cap;
    std::uint64_t clock = 0;  // a counter, not a time: only the order of activity matters
    // Not owning: release() removes an entry before freeing it. Removal moves the last pointer
    // into the gap, so positions carry no meaning.
    std::vector<ConnectionSlot::Entry*> open;
    // The thread it belongs to: the one running `io`, else `owner`.
    std::optional<Executor> io;
    std::thread::id owner;

    bool on_owner_thread() const noexcept {
        return io ? on_io_thread(*io) : std::this_thread::get_id() == owner;
    }
};

struct ConnectionSlot::Entry {
    std::shared_ptr<ConnectionRegistry::State> registry;  // empty once unregistered
    std::uint64_t last_active = 0;
    bool touched = false;
    ConnectionRegistry::clock::time_point admitted;
    std::function<void()> close;
};

ConnectionSlot::ConnectionSlot(ConnectionSlot&& other) noexcept : entry_(std::move(other.entry_)) {}

ConnectionSlot& ConnectionSlot::operator=(ConnectionSlot&& other) noexcept {
    if (this != &other) {
        release();
        entry_ = std::move(other.entry_);
    }
    return *this;
}

ConnectionSlot::~ConnectionSlot() { release(); }

void ConnectionSlot::release() noexcept {
    if (!entry_ || !entry_->registry) return;
    assert(entry_->registry->on_owner_thread());
    auto& open = entry_->registry->open;
    const auto it = std::find(open.begin(), open.end(), entry_.get());
    if (it != open.end()) {
        *it = open.back();
        open.pop_back();
    }
    entry_->registry.reset();
    entry_.reset();
}

void ConnectionSlot::touch() noexcept {
    if (entry_ && entry_->registry) {
        assert(entry_->registry->on_owner_thread());
        // Each value is used once, so there are no ties: A admitted at 1, B at 2, then A touched
        // at 3 leaves B the idlest.
        entry_->last_active = ++entry_->registry->clock;
        entry_->touched = true;
    }
}

void ConnectionSlot::on_evict(std::function<void()> close) {
    if (!entry_) return;
    assert(!entry_->registry || entry_->registry->on_owner_thread());
    entry_->close = std::move(close);
}

ConnectionRegistry::ConnectionRegistry(std::size_t cap, Executor io) : state_(std::make_shared<State>()) {
    // With a cap of 0, try_admit would refuse every connection, so it counts as 1.
    state_->cap = std::max<std::size_t>(cap, 1);
    state_->io = io;
}

ConnectionRegistry::ConnectionRegistry(std::size_t cap) : state_(std::make_shared<State>()) {
    state_->cap = std::max<std::size_t>(cap, 1);
    state_->owner = std::this_thread::get_id();
}

std::optional<ConnectionSlot> ConnectionRegistry::try_admit(clock::time_point now) {
    assert(state_->on_owner_thread());
    auto& open = state_->open;
    while (open.size() >= state_->cap) {
        auto idlest = open.end();
        for (auto it = open.begin(); it != open.end(); ++it) {
            // An untouched connection admitted at 0 ms is spared at 999 ms and may be closed at
            // 1000 ms.
            const bool may_close = (*it)->touched || now - (*it)->admitted >= FRESH_GRACE;
            if (may_close && (idlest == open.end() || (*it)->last_active < (*idlest)->last_active)) idlest = it;
        }
        if (idlest == open.end()) return std::nullopt;
        // Kept because the next line overwrites the element that the iterator refers to.
        ConnectionSlot::Entry* victim = *idlest;
        *idlest = open.back();
        open.pop_back();
        // Must precede close(): if that drops the slot, release() returns early and the entry is
        // freed, so the victim is not used afterwards.
        victim->registry.reset();
        // Taken out before it is closed: closing may run code that drops its slot.
        if (std::function<void()> close = std::move(victim->close)) close();
    }
    auto entry = std::make_shared<ConnectionSlot::Entry>();
    entry->registry = state_;
    entry->last_active = ++state_->clock;
    entry->admitted = now;
    open.push_back(entry.get());
    return ConnectionSlot(std::move(entry));
}

std::size_t ConnectionRegistry::size() const {
    assert(state_->on_owner_thread());
    return state_->open.size();
}

}  // namespace orvane::hub::net
