// The open connections, so that their number stays under a cap without locking out new
// clients. Used on the one I/O thread only (no locking): the registry and every slot of it,
// their release included, which debug builds assert (io_thread.hpp).
//
// How to use: the accept loop calls try_admit() for every accepted connection and hands the
// slot to whatever serves the connection; that code says how to close it (on_evict) and marks
// it active (touch) whenever the client makes progress. Dropping the slot unregisters it.
//
// Which connection makes room: the one whose client was active the longest time ago, among
// those the service has heard from (touched) or that are older than FRESH_GRACE. A connection
// just accepted, whose request may be waiting unread behind a burst of accepts, is not closed
// before it had its chance; when only such connections are open, the new one waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "asio_beast.hpp"

namespace orvane::hub::net {

class ConnectionRegistry;

// One registered connection. Move-only; an empty slot (default-constructed) belongs to no
// registry, which is what connections served outside the accept loop get.
class ConnectionSlot {
public:
    ConnectionSlot() = default;
    ConnectionSlot(ConnectionSlot&& other) noexcept;
    ConnectionSlot& operator=(ConnectionSlot&& other) noexcept;
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;
    ~ConnectionSlot();

    // The client did something: this connection is not the one idle the longest.
    void touch() noexcept;
    // How to close the connection when it is evicted to make room (replaces the last one).
    void on_evict(std::function<void()> close);

private:
    friend class ConnectionRegistry;
    struct Entry;
    explicit ConnectionSlot(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    void release() noexcept;
    std::shared_ptr<Entry> entry_;
};

class ConnectionRegistry {
public:
    using clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds FRESH_GRACE{1000};

    // Used on the thread that runs `io`.
    ConnectionRegistry(std::size_t cap, Executor io);
    // Used on the thread that creates it (tests without an I/O context).
    explicit ConnectionRegistry(std::size_t cap);

    // Registers a new connection. When `cap` connections are open already, one is closed
    // to make room (see above); nothing when none may be closed yet.
    std::optional<ConnectionSlot> try_admit(clock::time_point now = clock::now());

    std::size_t size() const;

private:
    friend class ConnectionSlot;
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace orvane::hub::net
