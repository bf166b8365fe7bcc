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

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        if (pidfd >= 0) ::close(pidfd);
    }
};

}  // namespace orvane::hub
