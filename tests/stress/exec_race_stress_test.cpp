// The exec race through the real service: while the program file's (untrusted) owner rewrites
// it in place and root renames other files over its path, start requests name that path. The
// impostor, if it ever ran, would create a marker file; only the hashed bytes may run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "../e2e/http_client.hpp"
#include "../support/exec_race_attacker.hpp"
#include "../support/test_files.hpp"
#include "stress_fixture.hpp"

namespace orvane::stress {
namespace {

namespace fs = std::filesystem;
using testing_support::demo_echo_line;
using testing_support::ExecRaceAttacker;
using testing_support::read_file;

class ExecRaceTest : public StressServiceTest {};

TEST_F(ExecRaceTest, OnlyTheHashedBytesEverRun) {
    if (const std::string why = ExecRaceAttacker::unavailable(); !why.empty()) GTEST_SKIP() << why;

    const testing_support::TempDir temp;
    const fs::path& dir = temp.path();
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);  // traversable by nobody, writable only by root
    const fs::path marker = dir / "race-marker";
    ExecRaceAttacker attacker(dir, read_file(testing_support::DEMO_PROGRAM), read_file(testing_support::IMPOSTOR_PROGRAM));
    ASSERT_TRUE(attacker.started());
    const fs::path prog = attacker.program();

    const int attempts = count(1000, 10000);
    e2e::Request logs;
    logs.path = "/logs";
    int launched = 0, refused = 0, other = 0, unconfirmed = 0;
    for (int i = 0; i < attempts; ++i) {
        // Each attempt has its own marker, so the demo program's line names the attempt.
        const std::string arg = marker.string() + "-" + std::to_string(i);
        const std::string body = R"({"path":")" + prog.string() + R"(","arg":")" + arg + R"("})";
        const e2e::Response r = e2e::send(e2e::Protocol::http11, e2e::start_request(body));
        if (r.body.empty()) {
            ++launched;
            // The next start would end this program; first it must be seen to be the demo
            // program, or an impostor stopped before it did anything would go unnoticed.
            const std::string line = demo_echo_line(arg);
            bool seen = false;
            for (int poll = 0; poll < 500 && !seen; ++poll) {
                if (poll > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                seen = e2e::send(e2e::Protocol::http11, logs).body.find(line) != std::string::npos;
            }
            unconfirmed += !seen;
        } else if (testing_support::race_refusal(r.body)) {
            ++refused;
        } else if (++other < 5) {
            ADD_FAILURE() << r.status << " " << r.body << r.error;
        }
    }
    e2e::Request stop;
    stop.method = "POST";
    stop.path = "/stop";
    e2e::send(e2e::Protocol::http11, stop);

    attacker.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a stray impostor would have finished by now

    bool impostor_ran = false;
    for (const auto& entry : fs::directory_iterator(dir)) {
        impostor_ran |= entry.path().filename().string().starts_with(marker.filename().string());
    }
    EXPECT_FALSE(impostor_ran) << "the impostor ran";
    EXPECT_GT(launched, 0);
    EXPECT_EQ(unconfirmed, 0) << "launches not seen to be the demo program";
    EXPECT_EQ(other, 0);
    report("exec race: " + std::to_string(attempts) + " attempts, " + std::to_string(launched) +
           " launched (each seen to be the demo program: " + std::to_string(launched - unconfirmed) + "), " +
           std::to_string(refused) + " refused, impostor ran: " + (impostor_ran ? "yes" : "no"));
}

}  // namespace
}  // namespace orvane::stress
