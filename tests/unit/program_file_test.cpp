#include "service/hub/admission/program_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "../support/client_process.hpp"
#include "child_test_support.hpp"
#include "service/hub/supervision/child_process.hpp"
#include "service/hub/admission/digest_text.hpp"
#include "service/hub/os_error.hpp"
#include "service/hub/admission/sha256.hpp"
#include "service/hub/routes/start_route.hpp"

namespace orvane::hub {
namespace {

using testing_support::TempDir;
using testing_support::write_file;

std::string reference_digest(const std::string& bytes) {
    Sha256 sha;
    sha.update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return hex_text(sha.finish());
}

// Content whose bytes differ from their neighbours, so a lost or repeated piece changes the digest.
std::string patterned(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return out;
}

TEST(ProgramFile, DigestsFilesAroundBlockAndReadBoundaries) {
    TempDir dir;
    for (const std::size_t size : {0, 1, 55, 56, 63, 64, 65, 4095, 4096, 4097, 8192, 3 * 4096 + 17}) {
        SCOPED_TRACE(size);
        const std::string content = patterned(size);
        write_file(dir / "f", content);
        auto file = open_program_file(dir / "f", size);
        ASSERT_TRUE(file) << file.error().message();
        EXPECT_EQ(file->digest_hex(), reference_digest(content));
    }
    // The empty file's digest, from FIPS 180-4's examples.
    write_file(dir / "empty", "");
    EXPECT_EQ(open_program_file(dir / "empty", 0)->digest_hex(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// A file of another size than the allowed one is refused before a byte of it is read: an 8 TiB
// sparse file would otherwise be read for hours, and /proc/self/pagemap for minutes.
TEST(ProgramFile, RefusesAFileOfAnotherSizeUnread) {
    TempDir dir;
    write_file(dir / "seven", "content");
    const int fd = ::open((dir / "huge").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0755);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{8} << 40), 0);
    ::close(fd);
    struct Case {
        std::string path;
        std::uint64_t size;
    };
    const Case cases[] = {
        {dir / "seven", 6},
        {dir / "seven", 8},
        {dir / "seven", 0},
        {dir / "huge", 4096},
        {"/proc/self/pagemap", 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " as " + std::to_string(c.size));
        auto file = open_program_file(c.path, c.size);
        ASSERT_FALSE(file);
        EXPECT_EQ(file.error(), std::error_code(ENOEXEC, std::generic_category()));
    }
}

// Opening a FIFO for reading is a rendezvous that releases a writer blocked in its own open:
// the check must not take part in it, nor in the open of any other device.
TEST(ProgramFile, NeverOpensWhatIsNotARegularFile) {
    TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    std::atomic<pid_t> writer_tid{0};
    std::atomic<bool> writer_opened{false};
    std::thread writer([&] {
        writer_tid = static_cast<pid_t>(::gettid());
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // blocks until a reader opens
        writer_opened = true;
        if (fd >= 0) ::close(fd);
    });
    // Wait until the writer sleeps in its open.
    const auto sleeping = [&] {
        if (writer_tid == 0) return false;
        std::ifstream in("/proc/self/task/" + std::to_string(writer_tid) + "/syscall");
        long number = -1;
        in >> number;
        return number == SYS_openat && testing_support::process_state(writer_tid) == 'S';
    };
    ASSERT_TRUE(testing_support::eventually(sleeping));

    auto file = open_program_file(fifo, 0);
    EXPECT_FALSE(file);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(writer_opened) << "the check opened the FIFO";

    // Release the writer.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    if (reader >= 0) ::close(reader);
}

TEST(ProgramFile, RefusesWhatIsNotARegularFileWithoutBlocking) {
    TempDir dir;
    write_file(dir / "real", "content");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);  // no writer: a blocking open would hang
    const std::string cases[] = {
        dir / "missing",
        dir.path().string(),
        dir / "fifo",
        "/dev/zero",                                   // would never reach an end
        "",
        (dir / "real") + std::string("\0.suffix", 8),  // must not fall back to the path before the NUL
        (dir / "real") + "/below",
    };
    for (const std::string& path : cases) {
        SCOPED_TRACE(testing::PrintToString(path));
        auto file = open_program_file(path, 7);
        EXPECT_FALSE(file);
    }
}

// A user may take a write lease on a file of its own of exactly the allowed size: an open that
// waits for the lease to break would hold the start worker for the kernel's lease-break time.
// The start returns at once, refused like an unreadable file.
TEST(ProgramFile, FileUnderAnotherUsersLeaseIsRefusedWithoutWaiting) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
    constexpr uid_t NOBODY = 65534;
    TempDir dir;
    const std::string content = patterned(4100);
    const std::string path = dir / "leased";
    write_file(path, content, 0644);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(path.c_str(), NOBODY, NOBODY), 0);

    testing_support::ClientProcess holder(NOBODY, [&](testing_support::ClientProcess::Channel& parent) {
        ::signal(SIGIO, SIG_IGN);  // the lease-break notice
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        parent.say(fd >= 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n');
        parent.hear();
    });
    ASSERT_EQ(holder.hear(), 'y');

    const std::string allowed(64, '0');
    EXPECT_EQ(start_program({path, "x"}, AllowedProgram{allowed, content.size()}), refusal_message("", allowed));
}

TEST(ProgramFile, RelativePathResolvesAgainstTheCurrentDirectory) {
    TempDir here;
    TempDir elsewhere;
    write_file(here / "prog", "here");
    write_file(elsewhere / "prog", "elsewhere");
    testing_support::CurrentDirectory cd(here.path());
    auto file = open_program_file("prog", 4);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->digest_hex(), reference_digest("here"));
    EXPECT_EQ(file->path(), "prog");
}

// A "#!" script cannot run from the checked descriptor (its interpreter would be given a
// /dev/fd path that is closed by then): the launch says so instead of "No such file or directory".
TEST(ProgramFile, AScriptFailsToLaunchWithATextThatSaysWhy) {
    TempDir dir;
    const std::string marker = dir / "ran";
    const std::string script = "#!/bin/sh\ntouch '" + marker + "'\n";
    for (const mode_t mode : {0755, 0777}) {  // from the file itself, and from a sealed copy
        SCOPED_TRACE(mode);
        write_file(dir / "script", script, mode);
        auto program = open_program_file(dir / "script", script.size());
        ASSERT_TRUE(program);
        auto child = spawn_child(*program, "x");
        ASSERT_FALSE(child);
        EXPECT_EQ(os_error_text(child.error()),
                  "Exec format error: a \"#!\" script cannot be launched, only a binary program (os error 8)");
    }
    // A file that merely is missing its interpreter's ELF header is still reported as it was.
    write_file(dir / "text", "just text\n", 0755);
    auto text = open_program_file(dir / "text", 10);
    ASSERT_TRUE(text);
    auto child = spawn_child(*text, "x");
    ASSERT_FALSE(child);
    EXPECT_EQ(os_error_text(child.error()), "Exec format error (os error 8)");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace orvane::hub
