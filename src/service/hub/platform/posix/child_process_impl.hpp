// What a posix ChildProcess holds; shared by child_process.cpp and survivors.cpp only.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include "service/hub/supervision/child_process.hpp"

namespace orvane::hub {

struct ChildProcess::Impl {
    pid_t pid = -1;
    // Set for a program adopted from an earlier instance of the service: it is not our child,
    // so it cannot be waited for with waitpid, and its pid could be reused once it has ended.
    // The descriptor names exactly that process, for the kill and for the wait.
    int pidfd = -1;
    // An eventfd shared with the program's StderrReader: written once the program's tree has
    // been ended, after which the capture reads what is left in the pipe and stops, even while
    // a process that escaped the tree still holds the pipe open. -1 for an adopted program.
    int capture_stop = -1;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        if (pidfd >= 0) ::close(pidfd);
        if (capture_stop >= 0) ::close(capture_stop);
    }
};

}  // namespace orvane::hub
