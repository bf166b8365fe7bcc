/*
 * Gives the stress tests their raw ping requests, their view of a process through /proc, and the
 * line that records a result. The helpers keep no state of their own between calls, so a test
 * calls figures_of before and after its load and compares the two samples. The environment decides
 * whether full_run answers yes and whether report also writes to a file.
 */
#include "stress_support.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace orvane::stress {

bool full_run() {
    const char* value = std::getenv("ORVANE_STRESS_FULL");
    return value != nullptr && std::string_view(value) == "1";
}

// Lifts the soft limit to the hard one, which needs no privilege. Child processes inherit it, so
// the call must come before the service is started.
void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Reads and throws away whatever still arrives, so any reply that matters must be read first. The
// deadline is fixed once: a peer that keeps sending cannot stretch the wait.
bool closed_by_peer(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[16384];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // A reset counts as closed too, since the kernel may send one when a socket is closed with
        // unread input.
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    }
}

std::string h1_ping() { return "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n"; }

// A further request on the same connection needs a higher odd stream id and no preface, as in
// h2c_ping(3, false).
std::string h2c_ping(unsigned stream_id, bool with_preface) {
    std::string out;
    if (with_preface) {
        out.append("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
        out.append(std::string("\x00\x00\x00\x04\x00\x00\x00\x00\x00", 9));  // empty SETTINGS
    }
    // :method GET, :scheme http, :path /ping, :authority 127.0.0.1 (literals without indexing)
    std::string block("\x82\x86", 2);
    block.append("\x04\x05/ping", 7);
    // The literal is split because a hex escape would otherwise take in the digits of the address.
    block.append("\x01\x09" "127.0.0.1", 11);
    const std::size_t n = block.size();
    // The frame length is 24 bits, high byte first: 2 + 7 + 11 = 20 bytes of block give 00 00 14.
    out.push_back(static_cast<char>((n >> 16) & 0xff));
    out.push_back(static_cast<char>((n >> 8) & 0xff));
    out.push_back(static_cast<char>(n & 0xff));
    out.push_back('\x01');  // HEADERS
    out.push_back('\x05');  // END_STREAM | END_HEADERS
    out.push_back(static_cast<char>((stream_id >> 24) & 0x7f));
    out.push_back(static_cast<char>((stream_id >> 16) & 0xff));
    out.push_back(static_cast<char>((stream_id >> 8) & 0xff));
    out.push_back(static_cast<char>(stream_id & 0xff));
    out.append(block);
    return out;
}

ProcessFigures figures_of(pid_t pid) {
    ProcessFigures f;
    const std::string base = "/proc/" + std::to_string(pid);
    if (DIR* dir = ::opendir((base + "/fd").c_str())) {
        while (dirent* e = ::readdir(dir)) {
            if (e->d_name[0] != '.') ++f.descriptors;
        }
        ::closedir(dir);
    }
    std::ifstream status(base + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) f.threads = std::stoul(line.substr(8));
        if (line.rfind("VmRSS:", 0) == 0) f.rss_kib = std::stoul(line.substr(6));
    }
    return f;
}

std::vector<ChildState> children_of(pid_t parent) {
    std::vector<ChildState> children;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return children;
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string text;
        std::getline(stat, text);
        // pid (comm) state ppid ...: comm may hold spaces and parentheses, so parse after the last ')'.
        const std::size_t close = text.rfind(')');
        // A process that ended since readdir leaves the text empty, and is skipped here.
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 1));
        char state = '?';
        long ppid = 0;
        rest >> state >> ppid;
        // Zombies are listed too, with state Z, until their parent reaps them.
        if (ppid == parent) children.push_back({static_cast<pid_t>(pid), state});
    }
    ::closedir(dir);
    return children;
}

void report(const std::string& line) {
    std::cout << "[figure] " << line << std::endl;
    if (const char* path = std::getenv("ORVANE_STRESS_REPORT")) {
        std::ofstream(path, std::ios::app) << line << '\n';
    }
}

}  // namespace orvane::stress
