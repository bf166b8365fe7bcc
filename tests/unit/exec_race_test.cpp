// The program that runs must be the bytes that were hashed, even while the file at the path is
// rewritten in place by its (untrusted) owner and replaced by rename.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "../support/exec_race_attacker.hpp"
#include "child_test_support.hpp"
#include "service/hub/build_config.hpp"
#include "service/hub/supervision/child_process.hpp"
#include "service/hub/supervision/child_slot.hpp"
#include "service/hub/admission/program_file.hpp"
#include "service/hub/admission/digest_text.hpp"
#include "service/hub/routes/service_routes.hpp"
#include "service/hub/routes/start_route.hpp"
#include "service/hub/routes/stop_route.hpp"

namespace orvane::hub {
namespace {

using namespace testing_support;

constexpr uid_t NOBODY = ExecRaceAttacker::NOBODY;

// The same changes made deterministically between the hash and the launch.
TEST(ExecRace, TheLaunchRunsTheHashedBytesWhateverHappensToThePathAfterwards) {
    enum class Change { none, rename_over, rewrite_in_place };
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        Change change;
    };
    // Owner 0 stands for the service's own user, which is root only when the tests run as root.
    const Case cases[] = {
        {"trusted, untouched", 0755, 0, Change::none},
        {"trusted, renamed over", 0755, 0, Change::rename_over},
        {"group-writable, untouched", 0775, 0, Change::none},
        {"group-writable, rewritten in place", 0775, 0, Change::rewrite_in_place},
        {"world-writable, rewritten in place", 0757, 0, Change::rewrite_in_place},
        {"owned by another user, untouched", 0755, NOBODY, Change::none},
        {"owned by another user, renamed over", 0755, NOBODY, Change::rename_over},
        {"owned by another user, rewritten in place", 0755, NOBODY, Change::rewrite_in_place},
    };
    const std::string demo = read_file(DEMO_PROGRAM);
    const std::string impostor = read_file(IMPOSTOR_PROGRAM);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.owner != 0 && ::geteuid() != 0) continue;
        TempDir dir;
        CurrentDirectory cd(dir.path());
        const std::string prog = dir / "prog";
        write_file(prog, demo, c.mode);
        const uid_t owner = c.owner == 0 ? ::geteuid() : c.owner;
        ASSERT_EQ(::chown(prog.c_str(), owner, owner == ::geteuid() ? ::getegid() : owner), 0);
        ASSERT_EQ(::chmod(prog.c_str(), c.mode), 0);

        auto program = open_program_file(prog, ALLOWED_PROGRAM_SIZE);
        ASSERT_TRUE(program);
        ASSERT_EQ(program->digest_hex(), ALLOWED_PROGRAM_SHA256);
        if (c.change == Change::rename_over) {
            write_file(dir / "next", impostor, 0755);
            std::filesystem::rename(dir / "next", prog);
        } else if (c.change == Change::rewrite_in_place) {
            std::ofstream(prog, std::ios::binary | std::ios::trunc) << impostor;
        }

        // A rename leaves the hashed file itself intact, so it runs; changed bytes refuse the launch.
        auto child = spawn_child(*program, "pinned");
        if (c.change != Change::rewrite_in_place) {
            ASSERT_TRUE(child) << child.error().message();
            EXPECT_EQ(first_stderr_line(child->stderr_reader), demo_echo_line("pinned"));
            // What others can rewrite runs from a sealed copy named after the file, never from
            // the file itself.
            const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(child->process.id()) + "/exe");
            const bool from_copy = c.mode != 0755 || c.owner != 0;
            const std::string file_exe = c.change == Change::rename_over ? prog + " (deleted)" : prog;
            EXPECT_EQ(exe.string(), from_copy ? "/memfd:prog (deleted)" : file_exe);
            child->process.kill_and_reap();
        } else {
            ASSERT_FALSE(child);
            EXPECT_EQ(child.error(), std::error_code(ETXTBSY, std::generic_category()));
        }
        EXPECT_FALSE(std::filesystem::exists(dir / "pinned")) << "the impostor ran";
    }
}

TEST(ExecRace, RewrittenOrRenamedProgramNeverRunsUnchecked) {
    if (const std::string why = ExecRaceAttacker::unavailable(); !why.empty()) GTEST_SKIP() << why;

    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // traversable by nobody, writable only by root
    ExecRaceAttacker attacker(dir.path(), read_file(DEMO_PROGRAM), read_file(IMPOSTOR_PROGRAM));
    ASSERT_TRUE(attacker.started());
    const std::string prog = attacker.program();

    CurrentDirectory cd(dir.path());
    int launched = 0, refused = 0, other = 0;
    for (int i = 0; i < 1000; ++i) {
        const std::string reply = start_program({prog, "race-marker"}, allowed_program());
        if (reply.empty()) {
            ++launched;
        } else if (race_refusal(reply)) {
            ++refused;
        } else {
            ++other;
            ADD_FAILURE() << reply;
        }
    }
    stop_program();
    attacker.stop();
    // Let a stray impostor, had one started, finish its work.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    EXPECT_FALSE(std::filesystem::exists(dir / "race-marker")) << "the impostor ran";
    EXPECT_GT(launched, 0);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(other, 0);
    std::cout << launched << " launched, " << refused << " refused\n";
}

}  // namespace
}  // namespace orvane::hub
