// What the load and fault tests share: how many of each thing to do, raw loopback sockets,
// and what /proc tells about the service process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "../e2e/http_client.hpp"
#include "../e2e/service_process.hpp"

namespace orvane::stress {

// The default suite runs scaled-down counts; ORVANE_STRESS_FULL=1 (scripts/long-checks.sh)
// runs the full ones.
bool full_run();
inline int count(int scaled, int full) { return full_run() ? full : scaled; }

// Whether this build runs without sanitizer runtimes: their allocators keep freed memory back,
// so memory figures mean nothing, and they need descriptors of their own.
#ifdef ORVANE_STRESS_SANITIZED
inline constexpr bool WITHOUT_SANITIZERS = false;
#else
inline constexpr bool WITHOUT_SANITIZERS = true;
#endif

// Raises this process's descriptor limit to its hard limit (the service, spawned later,
// inherits it).
void raise_descriptor_limit();

using e2e::connect_service;
using e2e::read_for;
using e2e::send_all;

// Whether the peer closed the connection within `limit` (reading and dropping what it sent).
bool closed_by_peer(int fd, std::chrono::milliseconds limit);

// The request bytes of a GET /ping over HTTP/1.1 (kept alive), and over h2c: preface,
// SETTINGS and one HEADERS frame for stream `stream_id`.
std::string h1_ping();
std::string h2c_ping(unsigned stream_id = 1, bool with_preface = true);

struct ProcessFigures {
    std::size_t descriptors = 0;
    std::size_t threads = 0;
    std::size_t rss_kib = 0;
};
ProcessFigures figures_of(pid_t pid);

struct ChildState {
    pid_t pid;
    char state;  // from /proc/<pid>/stat: R, S, Z, ...
};
// The direct children of a process.
std::vector<ChildState> children_of(pid_t parent);

// Records a line for the figures report (printed and appended to $ORVANE_STRESS_REPORT).
void report(const std::string& line);

}  // namespace orvane::stress
