// The HTTP server's own limits. Chosen so that one misbehaving local client can hold
// neither a worker thread nor unbounded memory, while every real start request fits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace orvane::hub::net {

// A start body is a path and one argument (each under 32 767 UTF-16 units on Windows).
inline constexpr std::size_t MAX_BODY_BYTES = 1024 * 1024;
// Request line plus all header fields.
inline constexpr std::size_t MAX_HEAD_BYTES = 16 * 1024;

// An idle HTTP/1.x connection, or a request head that has not arrived whole, is closed after this.
inline constexpr std::chrono::seconds HEAD_TIMEOUT{30};
// A body must keep arriving; the clock restarts for the whole body.
inline constexpr std::chrono::seconds BODY_TIMEOUT{30};
// An HTTP/2 connection with no open stream and no traffic.
inline constexpr std::chrono::seconds IDLE_TIMEOUT{60};
// Writing a reply to a client that does not read.
inline constexpr std::chrono::seconds WRITE_TIMEOUT{30};
// After the service closes its side, how long it keeps reading so the client still gets the reply.
inline constexpr std::chrono::seconds LINGER_TIMEOUT{2};

// HTTP/2 settings announced to the client.
inline constexpr std::uint32_t H2_MAX_CONCURRENT_STREAMS = 100;
inline constexpr std::uint32_t H2_INITIAL_WINDOW = 1024 * 1024;
inline constexpr std::uint32_t H2_MAX_HEADER_LIST = 64 * 1024;

// Route work that blocks (net/blocking_work.hpp). Launches take turns on the one program
// slot, so more start workers would only hash in parallel; two keep one start's digest from
// holding up every other start. Stops have a thread of their own.
inline constexpr unsigned START_WORKERS = 2;
// Starts waiting for a worker. Each one ends the program the one before launched, so a
// caller never needs many at once; 16 covers bursts from several clients (each waiting start
// holds its body, at most 1 MiB) while a flood is answered 503 at once instead of queueing.
inline constexpr std::size_t MAX_WAITING_STARTS = 16;
// Stops waiting for their thread. Each usually takes microseconds; the bound only caps the
// memory a flood of them could hold.
inline constexpr std::size_t MAX_WAITING_STOPS = 64;

inline constexpr int LISTEN_BACKLOG = 128;
inline constexpr std::chrono::seconds ACCEPT_PAUSE{1};

}  // namespace orvane::hub::net
