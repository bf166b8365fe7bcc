// What a posix ChildProcess holds; shared by child_process.cpp and survivors.cpp only.
#pragma once

#include <sys/types.h>

#include "service/hub/platform/posix/unique_fd.hpp"
#include "service/hub/supervision/child_process.hpp"

namespace orvane::hub {

struct ChildProcess::Impl {
    pid_t pid = -1;
    // Set for a program adopted from an earlier instance of the service: it is not our child,
    // so it cannot be waited for with waitpid, and its pid could be reused once it has ended.
    // The descriptor names exactly that process, for the kill and for the wait.
    posix::UniqueFd pidfd;
    // An eventfd shared with the program's StderrReader: written once the program's tree has
    // been ended, after which the capture reads what is left in the pipe and stops, even while
    // a process that escaped the tree still holds the pipe open. Empty for an adopted program.
    posix::UniqueFd capture_stop;
};

}  // namespace orvane::hub
