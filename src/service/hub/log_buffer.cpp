#include "log_buffer.hpp"

#include <deque>
#include <mutex>

namespace orvane::hub {

// TODO: placeholder until the ring lands.
namespace {
std::mutex g_mutex;
std::deque<std::string> g_entries;
}  // namespace

void log_line(std::string message) {
    std::lock_guard lock(g_mutex);
    if (g_entries.size() == MAX_LOG_LINES) g_entries.pop_front();
    g_entries.push_back(std::move(message) + "\n");
}

std::string log_snapshot() {
    std::lock_guard lock(g_mutex);
    std::string out;
    for (std::size_t i = 0; i < g_entries.size(); ++i) {
        if (i) out += '\n';
        out += g_entries[i];
    }
    return out;
}

}  // namespace orvane::hub
