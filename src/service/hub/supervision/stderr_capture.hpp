// The body of the thread that copies the launched program's standard error into the log.
#pragma once

#include <functional>
#include <optional>
#include <system_error>

#include "child_process.hpp"

namespace orvane::hub {

// Reads the pipe in 8192-byte reads and appends each complete line to the log with log_line,
// until the stream ends, a read fails or a line is not valid UTF-8. Then the reader is
// destroyed, which closes the pipe's read end. Nothing about the stop is logged.
void capture_child_stderr(StderrReader reader);

// Starts a detached thread that runs capture_child_stderr on `reader`, then `then` (if any).
// Returns why the thread could not be created (the system's limit of threads or processes
// reached, say), the reader then closed and `then` never run; nothing once the thread runs.
std::optional<std::error_code> start_capture_thread(StderrReader reader, std::function<void()> then = {}) noexcept;

// For tests: while set, start_capture_thread fails as when the system refuses a thread.
void fail_capture_threads_for_testing(bool fail) noexcept;

}  // namespace orvane::hub
