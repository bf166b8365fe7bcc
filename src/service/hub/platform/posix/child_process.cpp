// Creating, ending and reading the launched program on posix.
//
// The program is executed from the descriptor it was hashed through (execveat with an empty
// path), which posix_spawn cannot do; so the child is made with vfork and runs only
// async-signal-safe calls until the exec. A side effect worth knowing: a script with a "#!"
// line cannot run this way, because its interpreter would be handed a /dev/fd path to a
// descriptor that the exec has already closed (the kernel answers ENOENT). That failure is
// reported as such rather than as a missing file. The allowed program is a binary.
#include "service/hub/supervision/child_process.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>

#include "service/hub/platform/posix/child_process_impl.hpp"
#include "service/hub/platform/posix/program_file_impl.hpp"
#include "service/hub/platform/posix/program_group.hpp"
#include "service/hub/platform/posix/unique_fd.hpp"
#include "service/hub/os_error.hpp"

extern char** environ;

namespace orvane::hub {

using posix::UniqueFd;

struct StderrReader::Impl {
    UniqueFd fd;
    UniqueFd stop;  // ChildProcess::Impl::capture_stop
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::~ChildProcess() = default;
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;

long ChildProcess::id() const { return impl_ ? static_cast<long>(impl_->pid) : -1; }

struct EndWatch::Impl {
    UniqueFd pidfd;
};

EndWatch::EndWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
EndWatch::~EndWatch() = default;
EndWatch::EndWatch(EndWatch&&) noexcept = default;
EndWatch& EndWatch::operator=(EndWatch&&) noexcept = default;

bool EndWatch::wait() {
    if (!impl_ || !impl_->pidfd) return false;
    // A pidfd turns readable once its process has ended, and stays so after it is collected.
    pollfd ended{impl_->pidfd.get(), POLLIN, 0};
    int ready;
    while ((ready = ::poll(&ended, 1, -1)) < 0 && errno == EINTR) {
    }
    return ready > 0;
}

EndWatch ChildProcess::end_watch() const {
    auto watch = std::make_unique<EndWatch::Impl>();
    // Our own child, not yet collected: its pid cannot name another process here. An adopted
    // program already has a descriptor of its own.
    if (impl_ && impl_->pid > 0) {
        watch->pidfd = UniqueFd(impl_->pidfd ? ::fcntl(impl_->pidfd.get(), F_DUPFD_CLOEXEC, 0)
                                             : static_cast<int>(::syscall(SYS_pidfd_open, impl_->pid, 0U)));
    }
    return EndWatch(std::move(watch));
}

namespace {

ProgramEnd end_from_status(int status) {
    if (WIFEXITED(status)) return {ProgramEnd::Kind::Exited, WEXITSTATUS(status)};
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return {ProgramEnd::Kind::Killed, SIGKILL};
    if (WIFSIGNALED(status)) return {ProgramEnd::Kind::Signalled, WTERMSIG(status)};
    return {};
}

}  // namespace

std::optional<ProgramEnd> ChildProcess::reap_if_ended() {
    if (!impl_ || impl_->pid <= 0) return std::nullopt;
    if (impl_->pidfd) {
        // Adopted: its parent collects it, and how it ended is not ours to learn.
        pollfd ended{impl_->pidfd.get(), POLLIN, 0};
        if (::poll(&ended, 1, 0) <= 0) return std::nullopt;
        impl_->pidfd.reset();
        impl_->pid = -1;
        return ProgramEnd{};
    }
    // WNOHANG: a program still running is left alone, and never signalled.
    int status = 0;
    pid_t reaped;
    while ((reaped = ::waitpid(impl_->pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (reaped == 0) return std::nullopt;
    impl_->pid = -1;
    if (reaped < 0) return ProgramEnd{};  // collected elsewhere
    return end_from_status(status);
}

ProgramEnd ChildProcess::kill_and_reap() {
    if (!impl_ || impl_->pid <= 0) return {};
    if (impl_->pidfd) {
        // Adopted: another process reaps it. The descriptor turns readable once it has ended.
        // A kill that was refused (the program took another identity since it was adopted)
        // must not leave the slot waiting for ever: then it is let go. Its tree is ended while
        // the descriptor shows it running, so that its process id still names it.
        ProgramEnd end;
        long long processes = 0;
        const bool running = ::syscall(SYS_pidfd_send_signal, impl_->pidfd.get(), 0, nullptr, 0U) == 0;
        if (running) processes = static_cast<long long>(end_program_tree(impl_->pid));
        const bool signalled = ::syscall(SYS_pidfd_send_signal, impl_->pidfd.get(), SIGKILL, nullptr, 0U) == 0;
        const bool gone = !signalled && errno == ESRCH;
        // Ended by our kill, or by the end of its tree just before.
        if (signalled || (running && gone)) end = {ProgramEnd::Kind::Killed, SIGKILL, processes > 0 ? processes : 1};
        if (signalled || gone) {
            pollfd ended{impl_->pidfd.get(), POLLIN, 0};
            while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
            }
        }
        impl_->pidfd.reset();
        impl_->pid = -1;
        return end;
    }
    // The pid cannot have been reused: until it is reaped below it stays ours, even as a zombie,
    // and so does its process group. ESRCH and ECHILD (someone else reaped it) are no error.
    const long long processes = static_cast<long long>(end_program_tree(impl_->pid));
    ::kill(impl_->pid, SIGKILL);
    int status = 0;
    pid_t reaped;
    while ((reaped = ::waitpid(impl_->pid, &status, 0)) < 0 && errno == EINTR) {
    }
    impl_->pid = -1;
    // The tree is gone: what is left in the pipe is all the capture will get.
    if (impl_->capture_stop) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(impl_->capture_stop.get(), &one, sizeof one);
    }
    if (reaped <= 0) return {ProgramEnd::Kind::Unknown, 0, processes};
    ProgramEnd end = end_from_status(status);
    end.processes = processes;
    return end;
}

StderrReader::StderrReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StderrReader::~StderrReader() = default;
StderrReader::StderrReader(StderrReader&&) noexcept = default;
StderrReader& StderrReader::operator=(StderrReader&&) noexcept = default;

expected<std::size_t, std::error_code> StderrReader::read(std::span<char> buffer) {
    for (;;) {
        // Once the program's tree has been ended, the pipe is read while it has data, and then
        // counts as ended: a process that escaped the tree cannot keep the capture alive.
        pollfd ready[2] = {{impl_->fd.get(), POLLIN, 0}, {impl_->stop.get(), POLLIN, 0}};
        if (::poll(ready, impl_->stop ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            return unexpected{std::error_code(errno, std::generic_category())};
        }
        if (ready[0].revents == 0 && ready[1].revents != 0) return std::size_t{0};
        const ssize_t n = ::read(impl_->fd.get(), buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EPIPE) return std::size_t{0};
        return unexpected{std::error_code(errno, std::generic_category())};
    }
}

std::size_t end_leftover_processes() { return end_program_tree(-1); }

namespace {

// The launch error of a "#!" script: ENOEXEC's code, with a text that says why.
class ScriptErrorCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "orvane.script"; }
    std::string message(int code) const override {
        return "Exec format error: a \"#!\" script cannot be launched, only a binary program (os error " +
               std::to_string(code) + ")";
    }
};

std::error_code script_error() {
    static const ScriptErrorCategory category;
    return {ENOEXEC, category};
}

// A launch refused because the program could not be placed in the programs' control group.
class PlacementErrorCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "orvane.placement"; }
    std::string message(int code) const override {
        return "the program cannot be placed in the programs' control group: " + os_error_text(code);
    }
};

std::error_code placement_error(int code) {
    static const PlacementErrorCategory category;
    return {code, category};
}

#ifndef CLOSE_RANGE_CLOEXEC
constexpr unsigned CLOSE_RANGE_CLOEXEC = 1U << 2;
#endif

// Blocks every signal in the calling thread for its lifetime: while the vfork child borrows
// this thread's memory, no handler of the service may run in it.
class AllSignalsBlocked {
public:
    AllSignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &saved_);
    }
    ~AllSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

private:
    sigset_t saved_{};
};

// Runs in the vfork child: only async-signal-safe calls, no allocation, no return. It gets
// plain descriptor numbers, all close-on-exec, and closes none of them itself: the exec closes
// them (the program keeps only the standard descriptors placed below), and a failure ends in
// _exit. Nothing here owns a descriptor and no destructor runs: the parent's UniqueFds, in
// the frame the child borrows, are closed by the parent once it runs again.
// On failure the errno goes to `status_fd`, a close-on-exec pipe: a successful exec closes it
// unwritten. (Sharing the errno through a variable with the vfork parent would not work where
// vfork is quietly replaced by fork, as under thread sanitizers.) `borrowed` is set first: the
// parent sees it only if the child ran on the parent's own memory, that is, if the parent was
// suspended until the child's exec or exit (see spawn_child).
// `group_fd`, when not -1, is the program group's cgroup.procs (program_group.hpp): the child
// moves itself there before the exec, so the program never runs anywhere else.
[[noreturn]] void exec_child(int exec_fd, int null_fd, int stderr_fd, int status_fd, int group_fd, char* const* argv,
                             char* const* envp, volatile sig_atomic_t* borrowed) {
    *borrowed = 1;
    // A handler of the service must never run here, on memory borrowed from the parent, and
    // the mask with which the service host blocks its termination signals must not reach the
    // program. Ignored signals stay ignored, as across any exec: under a supervisor that
    // ignores SIGPIPE, a program whose stderr reader is gone sees its writes fail rather
    // than being killed.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_DFL &&
            current.sa_handler != SIG_IGN)
            ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // The program leads a process group of its own, which a stop ends with it where there is
    // no program group (program_group.hpp).
    ::setpgid(0, 0);
    // "0" names the writer itself. A program that cannot be placed there is not run at all;
    // its errno is reported negated, to tell it from an exec's.
    if (group_fd >= 0 && ::write(group_fd, "0", 1) != 1) {
        const int error = -(errno != 0 ? errno : EIO);
        [[maybe_unused]] const ssize_t ignored = ::write(status_fd, &error, sizeof error);
        ::_exit(127);
    }

    if (stderr_fd == STDERR_FILENO) {
        // dup2 onto itself would keep the close-on-exec flag.
        if (::fcntl(STDERR_FILENO, F_SETFD, 0) != 0) goto fail;
    } else if (::dup2(stderr_fd, STDERR_FILENO) < 0) {
        goto fail;
    }
    // Standard input and output are /dev/null, never the service's: its standard output may be
    // the stream its audit records travel on (a journal stream under a supervisor), which the
    // program must neither flood nor write lines into. null_fd is above 2, so the stderr
    // placed above stays.
    if (::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(null_fd, STDOUT_FILENO) < 0) goto fail;
    // Descriptors that other parts of the service forgot to mark close-on-exec stay behind.
    // Best effort: older kernels lack the call, and then only our own flags protect.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);

    ::syscall(SYS_execveat, exec_fd, "", argv, envp, AT_EMPTY_PATH);
fail:
    const int error = errno != 0 ? errno : ENOEXEC;
    [[maybe_unused]] const ssize_t ignored = ::write(status_fd, &error, sizeof error);
    ::_exit(127);
}

// /dev/null, close-on-exec, at a descriptor above standard error, so that placing the
// program's standard handles in the child never overwrites it. Not open, with errno set, on
// failure.
UniqueFd open_null_above_stderr() {
    UniqueFd fd(::open("/dev/null", O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (!fd || fd.get() > STDERR_FILENO) return fd;
    // The service was started with a standard handle closed: move it out of their way. The
    // close of the first one keeps the errno of a failed move.
    return UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

// Kept apart from spawn_child so that no local of the caller lives in the frame the vfork child
// borrows. Returns the child's pid, or -1 with errno set.
[[gnu::noinline]] pid_t vfork_and_exec(int exec_fd, int null_fd, int stderr_fd, int status_fd, int group_fd,
                                       char* const* argv, char* const* envp, volatile sig_atomic_t* borrowed) {
    const pid_t pid = ::vfork();
    if (pid == 0) exec_child(exec_fd, null_fd, stderr_fd, status_fd, group_fd, argv, envp, borrowed);
    return pid;
}

}  // namespace

expected<SpawnedChild, std::error_code> spawn_child(const ProgramFile& program, const std::string& arg) {
    if (arg.find('\0') != std::string::npos) return unexpected{std::make_error_code(std::errc::invalid_argument)};
    // The group is delegated but the programs' leaf is not ours: fail closed.
    if (const int error = program_group_error()) return unexpected{placement_error(error)};

    // Every descriptor below is owned here, so each early return closes what is open so far.
    UniqueFd null_fd = open_null_above_stderr();
    if (!null_fd) return unexpected{std::error_code(errno, std::generic_category())};
    auto executable = executable_descriptor(program.impl());
    if (!executable) return unexpected{executable.error()};
    UniqueFd exec_fd = std::move(*executable);

    auto reader = std::make_unique<StderrReader::Impl>();
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return unexpected{std::error_code(errno, std::generic_category())};
    reader->fd = UniqueFd(pipe_fds[0]);
    UniqueFd write_fd(pipe_fds[1]);
    // Non-blocking, so that the parent can look without waiting (below); the child's one small
    // write into the empty pipe never blocks anyway.
    int status_fds[2];
    if (::pipe2(status_fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return unexpected{std::error_code(errno, std::generic_category())};
    UniqueFd status_read(status_fds[0]);
    UniqueFd status_write(status_fds[1]);

    // Everything the child needs is prepared here: it may not allocate.
    std::string path = program.path();
    std::string argument = arg;
    char* argv[] = {path.data(), argument.data(), nullptr};
    char* const* envp = environ;

    pid_t pid;
    int fork_error;
    volatile sig_atomic_t borrowed = 0;
    {
        AllSignalsBlocked blocked;
        pid = vfork_and_exec(exec_fd.get(), null_fd.get(), write_fd.get(), status_write.get(), program_group_procs(),
                             argv, envp, &borrowed);
        fork_error = errno;
    }
    // From here the child holds the only writing ends: ours are closed now, not at the return,
    // or the wait below for the end of the status pipe would never see it.
    null_fd.reset();
    write_fd.reset();
    status_write.reset();
    exec_fd.reset();
    if (pid < 0) return unexpected{std::error_code(fork_error, std::generic_category())};

    // A report in the pipe: the exec failed. Nothing there once the child can no longer write
    // it: the exec succeeded. A real vfork returns only after the child's exec or exit, so then
    // whatever the child wrote is in the pipe already and one look decides, without waiting for
    // the new program to close the pipe's other end (the parent would sleep while the program
    // starts up, for as long as the scheduler lets it run first). Where vfork was replaced by
    // fork the child may not have got that far: wait for a report or the end of file.
    int exec_error = 0;
    ssize_t got;
    for (;;) {
        got = ::read(status_read.get(), &exec_error, sizeof exec_error);
        if (got >= 0) break;
        if (errno == EINTR) continue;
        if (errno != EAGAIN || borrowed) break;
        pollfd report{status_read.get(), POLLIN, 0};
        ::poll(&report, 1, -1);
    }
    status_read.reset();
    if (got > 0) {
        // The child has already called _exit: collect it.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (got != sizeof exec_error) exec_error = EIO;
        if (exec_error < 0) return unexpected{placement_error(-exec_error)};
        if (exec_error == ENOENT && program.impl().is_script) return unexpected{script_error()};
        return unexpected{std::error_code(exec_error, std::generic_category())};
    }

    auto process = std::make_unique<ChildProcess::Impl>();
    process->pid = pid;
    // Without it (no descriptor left) the capture ends only when every writer of the pipe has.
    reader->stop = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (reader->stop) process->capture_stop = UniqueFd(::fcntl(reader->stop.get(), F_DUPFD_CLOEXEC, 0));
    return SpawnedChild{ChildProcess(std::move(process)), StderrReader(std::move(reader)), {}};
}

}  // namespace orvane::hub
