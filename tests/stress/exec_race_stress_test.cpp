// The exec race through the real service: while the program file's (untrusted) owner rewrites
// it in place and root renames other files over its path, start requests name that path. The
// impostor, if it ever ran, would create a marker file; only the hashed bytes may run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../e2e/http_client.hpp"
#include "../support/exec_race_attacker.hpp"
#include "stress_fixture.hpp"

namespace orvane::stress {
namespace {

namespace fs = std::filesystem;
// touch creates the file its argument names: the marker that the impostor ran.
constexpr char IMPOSTOR[] = "/usr/bin/touch";

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string hex_of(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0F]);
    }
    return out;
}

class ExecRaceTest : public StressServiceTest {};

TEST_F(ExecRaceTest, OnlyTheHashedBytesEverRun) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the program file to another user";
    if (::access("/usr/bin/setpriv", X_OK) != 0 || ::access(IMPOSTOR, X_OK) != 0) GTEST_SKIP() << "needs setpriv and touch";

    char pattern[] = "/tmp/orvane-race-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    const fs::path marker = dir / "race-marker";
    testing_support::ExecRaceAttacker attacker(dir, read_bytes(ORVANE_DEMO_PROGRAM), read_bytes(IMPOSTOR));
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
        // A file changed after its check may also fail to launch, as "Text file busy".
        if (r.body.empty()) {
            ++launched;
            // The next start would end this program; first it must be seen to be the demo
            // program, or an impostor stopped before it did anything would go unnoticed.
            const std::string line = "argument (hex) " + hex_of(arg) + ", argc 2\n";
            bool seen = false;
            for (int poll = 0; poll < 500 && !seen; ++poll) {
                if (poll > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                seen = e2e::send(e2e::Protocol::http11, logs).body.find(line) != std::string::npos;
            }
            unconfirmed += !seen;
        } else if (r.body.rfind("The SHA256 hash", 0) == 0 || r.body == "Text file busy (os error 26)") {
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
    fs::remove_all(dir);
}

}  // namespace
}  // namespace orvane::stress
