// The programs' leaf as survivors.cpp set it up, and ending a program's whole tree
// (program_group.hpp).
#include "service/hub/platform/posix/program_group.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::hub {

using posix::UniqueFd;

namespace {

std::atomic<int> procs_fd{-1};
std::atomic<int> folder_fd{-1};
std::atomic<int> setup_error{0};
// Written once, before folder_fd is published (release), read after it is seen (acquire).
std::string leaf_path;

// How long an end waits for processes that do not go: 200 looks, 50 ms apart.
constexpr int MAX_LOOKS = 200;
constexpr int LOOK_INTERVAL_MS = 50;

// The whole of a small file below the leaf's folder, or "" when it cannot be read.
std::string read_leaf_file(int folder, const char* name) {
    const UniqueFd fd(::openat(folder, name, O_RDONLY | O_CLOEXEC));
    if (!fd) return {};
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

std::vector<long> leaf_members(int folder) {
    std::vector<long> pids;
    const std::string text = read_leaf_file(folder, "cgroup.procs");
    const char* at = text.c_str();
    char* end = nullptr;
    for (long pid = std::strtol(at, &end, 10); end != at; pid = std::strtol(at, &end, 10)) {
        pids.push_back(pid);
        at = end;
    }
    return pids;
}

bool leaf_populated(int folder) {
    const std::string events = read_leaf_file(folder, "cgroup.events");
    // Unreadable: judged by the member list alone.
    if (events.empty()) return !leaf_members(folder).empty();
    return events.find("populated 1") != std::string::npos;
}

// Kills a listed member, unless its pid was reused by a process outside the leaf since the
// listing: the pidfd pins the process, its group is then read.
void kill_member(long pid) {
    const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0U)));
    if (!pidfd) return;
    char name[64];
    std::snprintf(name, sizeof name, "/proc/%ld/cgroup", pid);
    std::string line;
    if (std::FILE* file = std::fopen(name, "re")) {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, file)) {
            if (std::string_view(buffer).starts_with("0::")) line = buffer + 3;
        }
        std::fclose(file);
    }
    while (!line.empty() && line.back() == '\n') line.pop_back();
    if (line == leaf_path) ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0U);
}

std::size_t end_leaf(int folder) {
    std::set<long> ended;
    for (long pid : leaf_members(folder)) ended.insert(pid);
    if (ended.empty()) return 0;
    bool killed_at_once = false;
    if (const UniqueFd kill_fd(::openat(folder, "cgroup.kill", O_WRONLY | O_CLOEXEC)); kill_fd)
        killed_at_once = ::write(kill_fd.get(), "1", 1) == 1;
    // cgroup.events changes (and wakes a poll with POLLPRI) when the leaf becomes empty.
    const UniqueFd events_fd(::openat(folder, "cgroup.events", O_RDONLY | O_CLOEXEC));
    for (int look = 0; look < MAX_LOOKS && leaf_populated(folder); ++look) {
        for (long pid : leaf_members(folder)) {
            // Started after the listing above: ended too.
            ended.insert(pid);
            if (!killed_at_once) kill_member(pid);
        }
        if (events_fd) {
            pollfd changed{events_fd.get(), POLLPRI, 0};
            ::poll(&changed, 1, LOOK_INTERVAL_MS);
        } else {
            ::usleep(LOOK_INTERVAL_MS * 1000);
        }
    }
    return ended.size();
}

// The process group and state of a process, from /proc/PID/stat.
bool group_and_state(const char* pid, long& group, char& state) {
    char name[64];
    std::snprintf(name, sizeof name, "/proc/%s/stat", pid);
    const UniqueFd fd(::open(name, O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    char buffer[1024];
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer - 1);
    if (n <= 0) return false;
    buffer[n] = '\0';
    // The command name in parentheses may hold anything: parse after the last ")".
    const char* close = nullptr;
    for (const char* at = buffer; *at; ++at) {
        if (*at == ')') close = at;
    }
    long parent = 0;
    return close && std::sscanf(close + 1, " %c %ld %ld", &state, &parent, &group) == 3;
}

// The live (not yet ended) processes of process group `group`.
std::vector<long> group_members(pid_t group) {
    std::vector<long> members;
    DIR* proc = ::opendir("/proc");
    if (!proc) return members;
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        long pgrp = 0;
        char state = 0;
        if (group_and_state(entry->d_name, pgrp, state) && pgrp == group && state != 'Z' && state != 'X')
            members.push_back(std::strtol(entry->d_name, nullptr, 10));
    }
    ::closedir(proc);
    return members;
}

std::size_t end_process_group(pid_t leader) {
    // A program whose setpgid failed would be in the service's own group: never signalled.
    if (::getpgid(leader) != leader) return ::kill(leader, SIGKILL) == 0 ? 1 : 0;
    std::set<long> ended;
    for (long pid : group_members(leader)) ended.insert(pid);
    ::kill(-leader, SIGKILL);
    // Most trees are gone at the first look; sleeps grow from 1 ms to LOOK_INTERVAL_MS.
    for (int look = 0, sleep_ms = 1; look < MAX_LOOKS; ++look) {
        const std::vector<long> left = group_members(leader);
        if (left.empty()) break;
        for (long pid : left) ended.insert(pid);
        ::kill(-leader, SIGKILL);
        ::usleep(static_cast<useconds_t>(sleep_ms) * 1000);
        sleep_ms = sleep_ms * 2 > LOOK_INTERVAL_MS ? LOOK_INTERVAL_MS : sleep_ms * 2;
    }
    return ended.size();
}

}  // namespace

int program_group_procs() noexcept { return procs_fd.load(); }

int program_group_error() noexcept { return setup_error.load(); }

void set_program_group(UniqueFd folder, std::string path, UniqueFd procs) noexcept {
    leaf_path = std::move(path);
    procs_fd.store(procs.release());
    folder_fd.store(folder.release(), std::memory_order_release);
}

void set_program_group_error(int error) noexcept { setup_error.store(error); }

std::size_t end_program_tree(pid_t leader) {
    const int folder = folder_fd.load(std::memory_order_acquire);
    if (folder >= 0) return end_leaf(folder);
    if (leader <= 0) return 0;
    return end_process_group(leader);
}

}  // namespace orvane::hub
