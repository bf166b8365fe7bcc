// LOG_BUFFER: the process-wide ring of the last MAX_LOG_LINES entries.
#pragma once

#include <cstddef>
#include <string>

namespace orvane::hub {

inline constexpr std::size_t MAX_LOG_LINES = 100;

// Appends message + "\n" as one entry, dropping the oldest entry when the ring is full.
void log_line(std::string message);

// Every entry, oldest first, joined with one "\n" between neighbours ("" when empty).
std::string log_snapshot();

}  // namespace orvane::hub
