// The body of the thread that copies the launched program's standard error into the log.
#pragma once

#include "child_process.hpp"

namespace orvane::hub {

// Reads the pipe in 8192-byte reads and appends each complete line to the log with log_line,
// until the stream ends, a read fails or a line is not valid UTF-8. Then the reader is
// destroyed, which closes the pipe's read end. Nothing about the stop is logged.
void capture_child_stderr(StderrReader reader);

}  // namespace orvane::hub
