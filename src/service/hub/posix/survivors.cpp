// Finding the programs an earlier instance of the service left running, on posix.
//
// The service's control group (cgroup v2, found through /proc/self/cgroup and the cgroup2
// mount in /proc/self/mountinfo) lists every process in it. Each one is opened as a pidfd
// first and examined afterwards (its parent, its account, whether its executable is the
// allowed program by size and SHA-256); a process that has ended by the time the examination
// is over is left out, so nothing learnt about a reused pid is ever attached to a descriptor.
// survivor_rule.hpp then decides which ones to adopt. Without cgroup v2 or pidfds (kernels
// before 5.3) nothing is adopted.
#include "service/hub/supervision/survivors.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "service/hub/allowed_digest.hpp"
#include "service/hub/posix/child_process_impl.hpp"
#include "service/hub/launch/program_file.hpp"
#include "service/hub/supervision/survivor_rule.hpp"

namespace orvane::hub {

namespace {

// A group with more members than this is no group of the service's own: nothing is adopted
// and nothing more is read.
constexpr std::size_t MAX_MEMBERS = 256;

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// "/proc/self/mountinfo" writes space, tab, newline and backslash as \ooo.
std::string unescape_mount_field(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() &&
            field.substr(i + 1, 3).find_first_not_of("01234567") == std::string::npos) {
            out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
            continue;
        }
        out += field[i];
    }
    return out;
}

// The service's cgroup v2 path, as /proc/self/cgroup gives it ("0::/path").
std::optional<std::string> own_group_path() {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("0::")) return line.substr(3);
    }
    return std::nullopt;
}

// The folder of `group_path` in the cgroup2 file system mounted in this mount namespace.
std::optional<std::string> group_folder(const std::string& group_path) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point options [optional...] - type source options
        const auto dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream tail(line.substr(dash + 3));
        std::string type;
        tail >> type;
        if (type != "cgroup2") continue;
        std::istringstream head(line.substr(0, dash));
        std::string id, parent, device, root, mount_point;
        head >> id >> parent >> device >> root >> mount_point;
        root = unescape_mount_field(root);
        mount_point = unescape_mount_field(mount_point);
        // The mount shows the hierarchy from `root` down; the group must lie below it.
        std::string relative = group_path;
        if (root != "/") {
            if (!group_path.starts_with(root) || (group_path.size() > root.size() && group_path[root.size()] != '/'))
                continue;
            relative = group_path.substr(root.size());
        }
        if (relative.find("/..") != std::string::npos) continue;
        return mount_point + relative;
    }
    return std::nullopt;
}

std::optional<long> parent_of(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The command name in parentheses may hold anything, ")" included: parse after the last.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    char state = 0;
    long parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) != 2) return std::nullopt;
    return parent;
}

// Whether the process runs under the service's own effective user.
bool runs_as_service_user(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("Uid:")) continue;
        long real = -1, effective = -1;
        if (std::sscanf(line.c_str() + 4, "%ld %ld", &real, &effective) != 2) return false;
        const long own = static_cast<long>(::geteuid());
        return real == own && effective == own;
    }
    return false;
}

// Whether the process's executable is the allowed program: the same checks and the same
// digest a launch would apply, read through the process's own executable link.
bool runs_allowed_program(long pid) {
    auto file = open_program_file("/proc/" + std::to_string(pid) + "/exe", ALLOWED_PROGRAM_SIZE);
    return file && file->digest_hex() == ALLOWED_PROGRAM_SHA256;
}

// Only ESRCH means ended: a process we may not signal is still there, and still counts.
bool still_running(int pidfd) {
    return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0U) == 0 || errno != ESRCH;
}

}  // namespace

std::vector<ChildProcess> adopt_survivors() {
    const auto path = own_group_path();
    if (!path || *path == "/" || path->empty()) return {};
    const auto folder = group_folder(*path);
    if (!folder) return {};

    std::ifstream procs(*folder + "/cgroup.procs");
    const long self = static_cast<long>(::getpid());
    std::vector<GroupMember> members;
    std::vector<std::pair<long, Fd>> opened;
    long pid = 0;
    while (procs >> pid) {
        if (members.size() == MAX_MEMBERS) return {};
        if (pid == self) continue;
        Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0U)));
        if (pidfd.fd < 0) {
            if (errno == ESRCH) continue;  // ended meanwhile
            return {};                     // no pidfds here, or not ours to open
        }
        const auto parent = parent_of(pid);
        GroupMember member{pid, parent.value_or(0), false};
        member.runs_program = parent && runs_as_service_user(pid) && runs_allowed_program(pid);
        // Ended during the examination: what was read may belong to a reused pid. Left out,
        // as a process that ended before the list was read would be.
        if (!still_running(pidfd.fd)) continue;
        members.push_back(member);
        opened.emplace_back(pid, std::move(pidfd));
    }

    std::vector<ChildProcess> adopted;
    for (long chosen : survivors_to_adopt(*path, self, members)) {
        for (auto& [opened_pid, pidfd] : opened) {
            if (opened_pid != chosen) continue;
            auto impl = std::make_unique<ChildProcess::Impl>();
            impl->pid = static_cast<pid_t>(chosen);
            impl->pidfd = std::exchange(pidfd.fd, -1);
            adopted.emplace_back(std::move(impl));
        }
    }
    return adopted;
}

}  // namespace orvane::hub
