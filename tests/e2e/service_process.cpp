#include "service_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace orvane::e2e {

PortLock::PortLock() {
    fd_ = ::open("/tmp/orvane-port.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
}

PortLock::~PortLock() {
    if (fd_ >= 0) ::close(fd_);
}

ServiceProcess::ServiceProcess(std::vector<std::string> extra_env, std::optional<uid_t> user,
                               const std::string& cgroup_procs, bool journal_stream) {
    char pattern[] = "/tmp/orvane-e2e-stderr-XXXXXX";
    const int err_fd = ::mkstemp(pattern);
    stderr_path_ = pattern;
    struct stat st{};
    if (journal_stream && ::fstat(err_fd, &st) == 0) {
        extra_env.push_back("JOURNAL_STREAM=" + std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
                            std::to_string(static_cast<unsigned long long>(st.st_ino)));
    }

    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string_view(*e).starts_with("NOTIFY_SOCKET=")) continue;
        env_strings.emplace_back(*e);
    }
    for (std::string& e : extra_env) env_strings.push_back(std::move(e));
    std::vector<char*> envp;
    for (std::string& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string exe = ORVANE_SERVICE_EXE;
    char* argv[] = {exe.data(), nullptr};
    if (user || !cgroup_procs.empty()) {
        // posix_spawn cannot change the user or the group: fork, and only async-signal-safe
        // calls until exec.
        const int group_fd = cgroup_procs.empty() ? -1 : ::open(cgroup_procs.c_str(), O_WRONLY | O_CLOEXEC);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null_fd = ::open("/dev/null", O_RDONLY);
            if (!cgroup_procs.empty() && (group_fd < 0 || ::write(group_fd, "0", 1) != 1)) ::_exit(126);
            if (null_fd < 0 || ::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(err_fd, STDOUT_FILENO) < 0 ||
                ::dup2(err_fd, STDERR_FILENO) < 0)
                ::_exit(127);
            if (user && (::setgroups(0, nullptr) != 0 || ::setresgid(*user, *user, *user) != 0 ||
                         ::setresuid(*user, *user, *user) != 0))
                ::_exit(127);
            ::execve(exe.c_str(), argv, envp.data());
            ::_exit(127);
        }
        if (group_fd >= 0) ::close(group_fd);
        ::close(err_fd);
        return;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and error share one file, as both share the journal stream under a
    // supervisor: a line the launched program could put on the service's standard output
    // would land among the audit records.
    posix_spawn_file_actions_adddup2(&actions, err_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(err_fd);
}

ServiceProcess::~ServiceProcess() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::unlink(stderr_path_.c_str());
}

bool ServiceProcess::wait_listening(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = connect_service();
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void ServiceProcess::signal(int signal_number) const { ::kill(pid_, signal_number); }

std::optional<int> ServiceProcess::wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            return 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

bool ServiceProcess::running() { return !reaped_ && !wait_exit(std::chrono::milliseconds(0)); }

std::string ServiceProcess::stderr_text() const {
    std::ifstream in(stderr_path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int connect_service() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(47890);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool process_alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return false;
    std::string line;
    std::getline(stat, line);
    const auto close_paren = line.rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < line.size() && line[close_paren + 2] != 'Z';
}

}  // namespace orvane::e2e
