// The posix back-end's owned descriptor: closed once by its last owner, never by one it was
// moved or released from, and without touching errno.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "service/hub/platform/posix/unique_fd.hpp"

namespace orvane::hub::posix {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesWhatItOwnsAndNothingItGaveAway) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const int first = fds[0];
    const int second = fds[1];
    {
        UniqueFd a(first);
        UniqueFd b(second);
        // Taking over `a`'s descriptor closes the one `b` held.
        b = std::move(a);
        EXPECT_FALSE(a);
        EXPECT_FALSE(is_open(second));
        EXPECT_TRUE(is_open(first));
        // Released: no longer closed by anyone here.
        EXPECT_EQ(b.release(), first);
    }
    EXPECT_TRUE(is_open(first));
    {
        UniqueFd owner(first);
        const UniqueFd moved(std::move(owner));
    }
    EXPECT_FALSE(is_open(first));
}

// A function may return "failed, errno set" past its own descriptors (spawn_child's /dev/null).
// Even a close that fails, here on a number closed already (EBADF), leaves errno alone.
TEST(UniqueFd, CloseKeepsErrno) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::close(fd), 0);
    {
        UniqueFd owner(fd);
        errno = ENOSPC;
    }
    EXPECT_EQ(errno, ENOSPC);
}

}  // namespace
}  // namespace orvane::hub::posix
