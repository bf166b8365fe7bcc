// A client in a process of its own, optionally running as another user, that the test drives
// step by step: for tests that need a socket owned by another process or user, opened, used or
// closed at the moment the test chooses.
//
//   ClientProcess client(NOBODY, [&](ClientProcess::Channel& parent) {
//       const int fd = connect_somewhere();     // made after the switch: the user owns it
//       parent.say(fd >= 0 ? 'y' : 'n');
//       parent.hear();                          // until the test says so (or goes away)
//   });
//   ASSERT_EQ(client.hear(), 'y');
//   ...
//   client.say('c');                            // the next step
//
// The destructor kills and reaps the process. The child runs `body` and then _exit(0); it
// exits 2 when it cannot switch users.
#pragma once

#include <signal.h>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

namespace orvane::testing_support {

class ClientProcess {
public:
    // One byte at a time each way. hear() gives 0 when the other side has gone.
    class Channel {
    public:
        Channel(int read_fd, int write_fd) : read_(read_fd), write_(write_fd) {}
        void say(char byte) const { (void)!::write(write_, &byte, 1); }
        char hear() const {
            char byte = 0;
            return ::read(read_, &byte, 1) == 1 ? byte : '\0';
        }

    private:
        int read_;
        int write_;
    };

    ClientProcess(std::optional<uid_t> uid, const std::function<void(Channel&)>& body) {
        int to_child[2], to_parent[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0) return;
        if (::pipe2(to_parent, O_CLOEXEC) != 0) {
            ::close(to_child[0]);
            ::close(to_child[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(to_child[1]);
            ::close(to_parent[0]);
            if (uid && (::setresgid(*uid, *uid, *uid) != 0 || ::setresuid(*uid, *uid, *uid) != 0)) ::_exit(2);
            Channel parent(to_child[0], to_parent[1]);
            body(parent);
            ::_exit(0);
        }
        ::close(to_child[0]);
        ::close(to_parent[1]);
        channel_ = Channel(to_parent[0], to_child[1]);
        read_fd_ = to_parent[0];
        write_fd_ = to_child[1];
    }

    ~ClientProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (read_fd_ >= 0) ::close(read_fd_);
        if (write_fd_ >= 0) ::close(write_fd_);
    }
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    pid_t pid() const { return pid_; }
    void say(char byte) const { channel_.say(byte); }
    char hear() const { return channel_.hear(); }

    // Waits for the process to end by itself; true when it exited 0.
    bool wait_exit() {
        int status = 0;
        const bool exited = pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_;
        if (exited) pid_ = -1;
        return exited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t pid_ = -1;
    int read_fd_ = -1;
    int write_fd_ = -1;
    Channel channel_{-1, -1};
};

}  // namespace orvane::testing_support
