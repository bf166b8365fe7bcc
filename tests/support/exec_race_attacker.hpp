// The attacker of the exec race on Linux, shared by the unit and the load tests. While it
// lives, the file at program() is rewritten in place by its owner (nobody), alternating the
// demo program's bytes and an impostor's, and root renames other files over it: the
// impostor, a trusted copy of the demo program, and a fresh copy owned by nobody again.
// Needs root (to hand the file to nobody), /usr/bin/setpriv and the impostor program:
//
//   if (auto why = ExecRaceAttacker::unavailable(); !why.empty()) GTEST_SKIP() << why;
//   ExecRaceAttacker attacker(dir, read_file(DEMO_PROGRAM), read_file(IMPOSTOR_PROGRAM));
//   ... start attacker.program() many times, classify each reply with race_refusal() ...
//   attacker.stop();
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "demo_program.hpp"

extern char** environ;

namespace orvane::testing_support {

class ExecRaceAttacker {
public:
    static constexpr uid_t NOBODY = 65534;

    // Why the attack cannot be made here, or "" when it can.
    static std::string unavailable() {
        if (::geteuid() != 0) return "needs root to hand the program file to another user";
        if (::access("/usr/bin/setpriv", X_OK) != 0) return "needs /usr/bin/setpriv";
        if (::access(IMPOSTOR_PROGRAM, X_OK) != 0) return std::string("needs ") + IMPOSTOR_PROGRAM;
        return {};
    }

    // `dir` must be traversable by nobody and writable only by root.
    ExecRaceAttacker(const std::filesystem::path& dir, const std::string& demo, const std::string& impostor)
        : program_(dir / "prog") {
        write_as(dir / "demo.src", demo, 0);
        write_as(dir / "impostor.src", impostor, 0);
        write_as(program_, demo, NOBODY);

        // The owner rewrites the file in place as fast as it can.
        const std::string loop =
            "cd '" + dir.string() + "' && while :; do cat impostor.src > prog; cat demo.src > prog; done 2>/dev/null";
        const char* argv[] = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c", loop.c_str(),
                              nullptr};
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        if (posix_spawn(&writer_, "/usr/bin/setpriv", nullptr, &attr, const_cast<char* const*>(argv), environ) != 0)
            writer_ = -1;
        posix_spawnattr_destroy(&attr);

        renamer_ = std::thread([this, dir, demo, impostor] {
            const std::filesystem::path next = dir / "next";
            std::error_code ignored;
            while (!done_) {
                write_as(next, impostor, 0);
                std::filesystem::rename(next, program_, ignored);
                write_as(next, demo, 0);
                std::filesystem::rename(next, program_, ignored);
                write_as(next, demo, NOBODY);
                std::filesystem::rename(next, program_, ignored);
            }
        });
    }

    ~ExecRaceAttacker() { stop(); }
    ExecRaceAttacker(const ExecRaceAttacker&) = delete;
    ExecRaceAttacker& operator=(const ExecRaceAttacker&) = delete;

    const std::filesystem::path& program() const { return program_; }
    bool started() const { return writer_ > 0; }

    void stop() {
        done_ = true;
        if (renamer_.joinable()) renamer_.join();
        if (writer_ > 0) {
            ::kill(-writer_, SIGKILL);
            ::waitpid(writer_, nullptr, 0);
            writer_ = -1;
        }
    }

private:
    static void write_as(const std::filesystem::path& path, const std::string& bytes, uid_t owner) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        // Where the owner cannot be changed the file stays the caller's; the race is the same.
        [[maybe_unused]] const int owned = ::chown(path.c_str(), owner, owner);
        ::chmod(path.c_str(), 0755);
    }

    std::filesystem::path program_;
    pid_t writer_ = -1;
    std::atomic<bool> done_{false};
    std::thread renamer_;
};

// Whether a start reply is a refusal the race allows: the digest refused (the bytes read were
// not the allowed ones) or "Text file busy" (the file was written to after its check). A
// launch replies with an empty text; anything else is a fault.
inline bool race_refusal(const std::string& reply) {
    return reply.rfind("The SHA256 hash", 0) == 0 || reply == "Text file busy (os error 26)";
}

}  // namespace orvane::testing_support
