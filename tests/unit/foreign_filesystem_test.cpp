// A program on a file system the kernel does not keep itself (here FUSE) must run only from a
// sealed copy of the checked bytes: executing the file opens it again, and such a file system
// may answer that opening with other bytes, while its claim that the file is root's, mode
// 0755, proves nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "child_test_support.hpp"
#include "service/hub/build_config.hpp"
#include "service/hub/supervision/child_process.hpp"
#include "service/hub/admission/program_file.hpp"

namespace orvane::hub {
namespace {

using namespace testing_support;

constexpr char TWO_FACE_FS[] = ORVANE_TWO_FACE_FS;
constexpr long FUSE_MAGIC = 0x65735546;

// The two-face file system mounted on a fresh directory for one test, or the reason it is not.
class TwoFaceMount {
public:
    explicit TwoFaceMount(const std::string& mountpoint) : mountpoint_(mountpoint) {
        if (TWO_FACE_FS[0] == '\0') {
            skip_reason_ = "built without libfuse3 (install libfuse3-dev and fuse3)";
            return;
        }
        const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fuse < 0) {
            skip_reason_ = "/dev/fuse cannot be opened here: " + std::string(std::strerror(errno));
            return;
        }
        ::close(fuse);
        std::filesystem::create_directory(mountpoint_);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(TWO_FACE_FS, TWO_FACE_FS, DEMO_PROGRAM.c_str(), IMPOSTOR_PROGRAM, mountpoint_.c_str(), nullptr);
            ::_exit(127);
        }
        const bool up = eventually([&] {
            struct statfs fs {};
            if (::statfs(mountpoint_.c_str(), &fs) == 0 && fs.f_type == FUSE_MAGIC) return true;
            int status = 0;
            return ::waitpid(pid_, &status, WNOHANG) == pid_ && (pid_ = -1, true);
        });
        if (!up || pid_ < 0) skip_reason_ = "a FUSE file system cannot be mounted here (no permission to mount?)";
    }
    ~TwoFaceMount() {
        if (pid_ <= 0) return;
        ::umount2(mountpoint_.c_str(), MNT_DETACH);
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    TwoFaceMount(const TwoFaceMount&) = delete;
    TwoFaceMount& operator=(const TwoFaceMount&) = delete;

    const std::string& skip_reason() const { return skip_reason_; }

private:
    std::string mountpoint_;
    pid_t pid_ = -1;
    std::string skip_reason_;
};

TEST(ForeignFileSystem, AFileServedByFuseRunsOnlyFromACheckedCopy) {
    if (::access(IMPOSTOR_PROGRAM, X_OK) != 0) GTEST_SKIP() << "needs " << IMPOSTOR_PROGRAM;
    TempDir dir;
    TwoFaceMount mount(dir / "mnt");
    if (!mount.skip_reason().empty()) GTEST_SKIP() << mount.skip_reason();
    CurrentDirectory cd(dir.path());
    const std::string prog = dir / "mnt/prog";

    auto program = open_program_file(prog, ALLOWED_PROGRAM_SIZE);
    ASSERT_TRUE(program) << program.error().message();
    ASSERT_EQ(program->digest_hex(), ALLOWED_PROGRAM_SHA256);

    const std::string arg = "stderr-wait:genuine\\n";
    auto child = spawn_child(*program, arg);
    ASSERT_TRUE(child) << child.error().message();
    EXPECT_EQ(first_stderr_line(child->stderr_reader), "genuine\n");
    std::error_code ignored;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(child->process.id()) + "/exe", ignored);
    child->process.kill_and_reap();
    EXPECT_EQ(exe.string(), "/memfd:prog (deleted)");
    EXPECT_FALSE(std::filesystem::exists(dir / arg)) << "the impostor ran";
}

}  // namespace
}  // namespace orvane::hub
