// Runs the service executable as its users would: a process of its own on 127.0.0.1:47890.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orvane::e2e {

// Holds an exclusive lock on the port for the life of the object, so that test programs
// run side by side (or by several people on one machine) never meet on port 47890.
class PortLock {
public:
    PortLock();
    ~PortLock();
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

private:
    int fd_ = -1;
};

class ServiceProcess {
public:
    // Starts the service with extra environment entries ("NAME=value"), as `user` when one is
    // given (uid and gid alike, no supplementary groups), in the control group whose
    // cgroup.procs is `cgroup_procs` when one is given (from its first instruction on, as a
    // supervisor starts it); standard output and error go to one file that stderr_text() reads
    // back. With `journal_stream`, JOURNAL_STREAM names that file, as systemd names the
    // journal's stream when it is the service's standard error.
    explicit ServiceProcess(std::vector<std::string> extra_env = {}, std::optional<uid_t> user = {},
                            const std::string& cgroup_procs = {}, bool journal_stream = false);
    ~ServiceProcess();  // SIGKILL and reap when still running
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Waits until a TCP connection to the port succeeds.
    bool wait_listening(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    void signal(int signal_number) const;
    // The exit status once the process has ended by itself, or nothing within `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit);
    bool running();
    std::string stderr_text() const;

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string stderr_path_;
};

// A blocking, non-inheritable connection to 127.0.0.1:47890 with TCP_NODELAY, or -1.
int connect_service();

// Whether a process with this id exists (and is not a zombie).
bool process_alive(pid_t pid);

}  // namespace orvane::e2e
