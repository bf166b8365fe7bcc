#include "service/posix/standard_descriptors.hpp"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace orvane::service {

bool fill_standard_descriptors() noexcept {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is this one, as every lower one is open by now.
        const int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd < 0) return false;
        if (null_fd != fd) {
            const bool moved = ::dup2(null_fd, fd) == fd;
            ::close(null_fd);
            if (!moved) return false;
        }
    }
    return true;
}

}  // namespace orvane::service
