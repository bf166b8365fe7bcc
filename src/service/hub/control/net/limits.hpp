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

// Open connections of both protocols together. Each can hold a start body (1 MiB), a head or
// header list and the replies it is owed, so this bounds what clients can make the service
// hold; it stays far below the usual 1024 descriptors, which launches and digests need too.
// When it is reached the connection idle the longest is closed, so a new client always gets
// in: refusing new ones instead would let whoever holds the connections lock everyone out.
inline constexpr std::size_t MAX_CONNECTIONS = 128;

// Bytes of HTTP/2 reply bodies one connection may have waiting to be sent before its next
// requests are held back (one reply is always let through, however large).
inline constexpr std::size_t H2_REPLY_BUDGET = 1024 * 1024;

// HTTP/2 settings announced to the client.
inline constexpr std::uint32_t H2_MAX_CONCURRENT_STREAMS = 100;
// The receive window of every stream: what a start stream may send while another start
// body on its connection is still arriving (a real start body is far smaller). The body
// whose turn it is gets its window back as it arrives, up to MAX_BODY_BYTES.
inline constexpr std::uint32_t H2_INITIAL_WINDOW = 16 * 1024;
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

// The HTTP/2 time limits, one set per connection. The service always uses the defaults; the
// in-process tests pass shorter ones through serve_connection() so they need not wait 30 s.
struct Http2Limits {
    // From a stream's HEADERS to the end of its request (the body of a start request).
    std::chrono::milliseconds request_timeout = BODY_TIMEOUT;
    // From a reply's submission until the stream is closed: the reply has drained and the
    // client has ended its side. Also how long one write to the socket may take.
    std::chrono::milliseconds write_timeout = WRITE_TIMEOUT;
    // A connection with no open stream and no traffic.
    std::chrono::milliseconds idle_timeout = IDLE_TIMEOUT;
    std::size_t reply_budget = H2_REPLY_BUDGET;
};

inline constexpr int LISTEN_BACKLOG = 128;
inline constexpr std::chrono::seconds ACCEPT_PAUSE{1};
// At the connection cap with no connection that may be closed yet: when to look again.
inline constexpr std::chrono::milliseconds ADMIT_RETRY{50};

}  // namespace orvane::hub::net
