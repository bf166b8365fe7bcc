// Helpers for tests that launch the demo program through the start and stop handlers.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "service/hub/log_buffer.hpp"

namespace orvane::hub::testing_support {

inline const std::string DEMO_PROGRAM = ORVANE_DEMO_PROGRAM;

// Polls `done` for up to ten seconds.
inline bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// How often `text` occurs in the log snapshot.
inline int log_count(const std::string& text) {
    const std::string log = *log_snapshot();
    int count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
}

inline bool log_has(const std::string& text) { return log_count(text) > 0; }

// The state letter of /proc/<pid>/stat ('R', 'S', 'Z', ...), or '\0' when there is no such
// process (it has been reaped).
inline char process_state(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? '\0' : stat[paren + 2];
}

// The processes whose parent is this process, zombies included.
inline std::vector<long> own_children() {
    std::vector<long> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto paren = stat.rfind(')');
        if (paren == std::string::npos) continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(stat.c_str() + paren + 1, " %c %ld", &state, &ppid) == 2 && ppid == ::getpid())
            out.push_back(std::stol(name));
    }
    return out;
}

inline std::size_t open_descriptor_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// The line the demo program writes for an argument it has no mode for.
inline std::string demo_echo_line(const std::string& arg) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string line = "orvane demo program: argument (hex) ";
    for (const char c : arg) {
        line.push_back(digits[static_cast<unsigned char>(c) >> 4]);
        line.push_back(digits[static_cast<unsigned char>(c) & 0x0F]);
    }
    return line + ", argc 2\n";
}

}  // namespace orvane::hub::testing_support
