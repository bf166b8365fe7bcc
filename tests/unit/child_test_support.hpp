// Helpers for tests that launch the demo program through the start and stop handlers, or
// spawn it directly, and look at its processes and the log.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/demo_program.hpp"
#include "../support/eventually.hpp"
#include "../support/test_files.hpp"
#include "service/hub/supervision/child_process.hpp"
#include "service/hub/supervision/log_buffer.hpp"

namespace orvane::hub::testing_support {

// The general helpers (files, waiting, the demo program) are used through this namespace too.
using namespace orvane::testing_support;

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
// The text of a /proc file; "" when it cannot be read. A process reaped between the open and the
// read makes the read fail with ESRCH, which the library reports by throwing.
inline std::string proc_text(const std::filesystem::path& path) {
    try {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return {};
    }
}

inline char process_state(long pid) {
    const std::string stat = proc_text("/proc/" + std::to_string(pid) + "/stat");
    const auto paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? '\0' : stat[paren + 2];
}

// The processes whose parent is this process, zombies included.
inline std::vector<long> own_children() {
    std::vector<long> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = proc_text(entry.path() / "stat");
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

// Standard error up to its first line feed, or all of it if the program ends before one.
inline std::string first_stderr_line(StderrReader& reader) {
    std::string out;
    char buffer[256];
    while (out.find('\n') == std::string::npos) {
        auto n = reader.read(buffer);
        if (!n || *n == 0) break;
        out.append(buffer, *n);
    }
    return out;
}

}  // namespace orvane::hub::testing_support
