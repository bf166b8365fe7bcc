// Finding the programs an earlier instance of the service left running, on posix, and setting
// up the group the programs of this instance go into.
//
// The service's control group (cgroup v2, found through /proc/self/cgroup and the cgroup2
// mount in /proc/self/mountinfo) is first checked for delegation (systemd's "delegate" extended
// attribute, with the group writable by the service's user). If it is delegated, the service
// moves itself into its leaf "service", and the leaf "program" holds the programs, those of an
// earlier instance included: that leaf is listed (program_group.hpp). Otherwise the service's
// own group is listed, as it is. Each listed process is opened as a pidfd first and examined
// afterwards (its parent, its account, whether its executable is the allowed program by size
// and SHA-256, which group it is in); a process that has ended by the time the examination is
// over is left out, so nothing learnt about a reused pid is ever attached to a descriptor, and
// one found in another group than the listed one is no member. survivor_rule.hpp then decides
// which ones to adopt, and each decision is told (SurvivorEvents). Without cgroup v2 or pidfds
// (kernels before 5.3) nothing is adopted.
//
// A delegated group whose leaves cannot be set up (the "program" leaf belongs to an earlier
// service account, say) is reported once, and every launch then fails: a program placed
// anywhere else would be found by no later instance and ended by no stop.
#include "service/hub/supervision/survivors.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "service/hub/build_config.hpp"
#include "service/hub/platform/posix/child_process_impl.hpp"
#include "service/hub/platform/posix/program_group.hpp"
#include "service/hub/platform/posix/unique_fd.hpp"
#include "service/hub/admission/program_file.hpp"
#include "service/hub/os_error.hpp"
#include "service/hub/supervision/survivor_rule.hpp"

namespace orvane::hub {

using posix::UniqueFd;

namespace {

// A group with more members than this is no group of the service's own: nothing is adopted
// and nothing more is read.
constexpr std::size_t MAX_MEMBERS = 256;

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

// A process's cgroup v2 path, as /proc/PID/cgroup gives it ("0::/path").
std::optional<std::string> group_path_of(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("0::")) return line.substr(3);
    }
    return std::nullopt;
}

std::optional<std::string> own_group_path() { return group_path_of("self"); }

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

// Whether systemd handed the group at `folder` to this service (Delegate=yes): it marks such a
// group with a "delegate" attribute (the "user." one readable by anyone, the "trusted." one only
// by root), and gives the service's user its files.
bool delegated_to_us(const std::string& folder) {
    bool marked = false;
    for (const char* name : {"user.delegate", "trusted.delegate"}) {
        char value[8] = {};
        const ssize_t n = ::getxattr(folder.c_str(), name, value, sizeof value - 1);
        if (n > 0 && value[0] == '1') marked = true;
    }
    return marked && ::access((folder + "/cgroup.procs").c_str(), W_OK) == 0;
}

// Makes the leaf `name` of a delegated group (or finds it made by an earlier instance).
bool make_leaf(const std::string& folder, const char* name) {
    return ::mkdir((folder + "/" + name).c_str(), 0755) == 0 || errno == EEXIST;
}

// Moves the service into `folder`/service and opens `folder`/program for the launches. The
// group itself keeps no process of the service, so a leaf holds only what it says. The errno
// of the step that failed, with the file it failed on in `failed_at`, or 0.
int set_up_program_group(const std::string& folder, const std::string& program_path, std::string& failed_at) {
    for (const char* leaf : {"service", "program"}) {
        failed_at = folder + "/" + leaf;
        if (!make_leaf(folder, leaf)) return errno;
    }
    failed_at = folder + "/service/cgroup.procs";
    {
        UniqueFd service(::open(failed_at.c_str(), O_WRONLY | O_CLOEXEC));
        if (!service || ::write(service.get(), "0", 1) != 1) return errno;
    }
    failed_at = folder + "/program";
    UniqueFd leaf(::open(failed_at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!leaf) return errno;
    // Written by every launch, and by every stop where the kernel has it: both need the leaf
    // to be the service's.
    failed_at = folder + "/program/cgroup.kill";
    if (::faccessat(leaf.get(), "cgroup.kill", W_OK, 0) != 0 && errno != ENOENT) return errno;
    failed_at = folder + "/program/cgroup.procs";
    UniqueFd procs(::openat(leaf.get(), "cgroup.procs", O_WRONLY | O_CLOEXEC));
    if (!procs) return errno;
    set_program_group(std::move(leaf), program_path, std::move(procs));
    return 0;
}

void tell_not_adopted(const SurvivorEvents& events, long pid, std::string_view reason) {
    if (events.not_adopted) events.not_adopted(pid, reason);
}

}  // namespace

std::vector<ChildProcess> adopt_survivors(const SurvivorEvents& events) {
    const auto own_path = own_group_path();
    if (!own_path || *own_path == "/" || own_path->empty()) return {};
    const auto own_folder = group_folder(*own_path);
    if (!own_folder) return {};

    // Once per process: adopt_survivors runs before the first launch and never again.
    GroupRule rule = GroupRule::ServiceGroup;
    std::string path = *own_path;
    std::string folder = *own_folder;
    if (program_group_procs() < 0 && program_group_error() == 0 && delegated_to_us(folder)) {
        std::string failed_at;
        if (const int error = set_up_program_group(folder, *own_path + "/program", failed_at)) {
            set_program_group_error(error);
            if (events.unavailable) events.unavailable("program-leaf", failed_at + ": " + os_error_text(error));
        } else {
            rule = GroupRule::ProgramGroup;
            path = *own_path + "/program";
            folder += "/program";
        }
    }

    std::ifstream procs(folder + "/cgroup.procs");
    const long self = static_cast<long>(::getpid());
    std::vector<GroupMember> members;
    std::vector<std::pair<long, UniqueFd>> opened;
    long pid = 0;
    while (procs >> pid) {
        if (members.size() == MAX_MEMBERS) {
            tell_not_adopted(events, 0, "too-many-processes");
            return {};
        }
        if (pid == self) continue;
        UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0U)));
        if (!pidfd) {
            if (errno == ESRCH) continue;  // ended meanwhile
            // No pidfds here, or not ours to open.
            tell_not_adopted(events, pid, "cannot-open");
            return {};
        }
        const auto parent = parent_of(pid);
        GroupMember member{pid, parent.value_or(0), false};
        member.runs_program = parent && runs_as_service_user(pid) && runs_allowed_program(pid);
        // Read after the open: a pid reused between the listing and the open may name a
        // process of another group, which is then no member, whatever it runs.
        member.in_group = group_path_of(std::to_string(pid)) == path;
        // Ended during the examination: what was read may belong to a reused pid. Left out,
        // as a process that ended before the list was read would be.
        if (!still_running(pidfd.get())) continue;
        members.push_back(member);
        opened.emplace_back(pid, std::move(pidfd));
    }

    std::vector<ChildProcess> adopted;
    for (const SurvivorVerdict& verdict : judge_group_members(rule, path, self, members)) {
        if (!verdict.adopt) {
            tell_not_adopted(events, verdict.pid, verdict.what);
            continue;
        }
        if (events.adopted) events.adopted(verdict.pid, verdict.what);
        for (auto& [opened_pid, pidfd] : opened) {
            if (opened_pid != verdict.pid) continue;
            auto impl = std::make_unique<ChildProcess::Impl>();
            impl->pid = static_cast<pid_t>(verdict.pid);
            impl->pidfd = std::move(pidfd);
            adopted.emplace_back(std::move(impl));
        }
    }
    return adopted;
}

}  // namespace orvane::hub
