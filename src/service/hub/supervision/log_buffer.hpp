// The log buffer: the process-wide ring of the last MAX_LOG_LINES entries.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace orvane::hub {

inline constexpr std::size_t MAX_LOG_LINES = 100;
// The entries' total size. A captured line is at most 64 KiB (line_splitter.hpp), so the
// log always holds at least the last 15 such lines, and 100 lines of up to 10 KiB; a /logs
// reply stays about 1 MiB however the program writes.
inline constexpr std::size_t MAX_LOG_BYTES = 1024 * 1024;

// Appends message + "\n" as one entry, dropping the oldest entries when the ring is full or
// would hold more than MAX_LOG_BYTES.
void log_line(std::string message);

// Every entry, oldest first, joined with one "\n" between neighbours ("" when empty). The
// text is built once after each change and then shared: readers hold it without copying, and
// it stays valid however the log changes meanwhile.
std::shared_ptr<const std::string> log_snapshot();

}  // namespace orvane::hub
