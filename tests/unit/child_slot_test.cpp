// The start and stop handlers with the real demo program as the allowed program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "child_test_support.hpp"
#include "service/hub/build_config.hpp"
#include "service/hub/supervision/child_slot.hpp"
#include "service/hub/supervision/stderr_capture.hpp"
#include "service/hub/admission/digest_text.hpp"
#include "service/hub/admission/program_file.hpp"
#include "service/hub/routes/service_routes.hpp"
#include "service/hub/routes/start_route.hpp"
#include "service/hub/routes/stop_route.hpp"

namespace orvane::hub {
namespace {

using namespace testing_support;
using namespace std::string_literals;

const std::string NUL_TEXT = "nul byte found in provided data";

class ChildSlotTest : public testing::Test {
protected:
    void TearDown() override { stop_program(); }

    // Starts the demo program with `arg` and returns the child's pid.
    long start_demo(const std::string& arg) {
        EXPECT_EQ(start_program({DEMO_PROGRAM, arg}, allowed_program()), "");
        const auto pid = child_process_id();
        EXPECT_TRUE(pid.has_value());
        return pid.value_or(-1);
    }

    // Starts the demo program in its echo mode and waits until its line is in the log.
    long start_echo(const std::string& arg) {
        const int before = log_count(demo_echo_line(arg));
        const long pid = start_demo(arg);
        EXPECT_TRUE(eventually([&] { return log_count(demo_echo_line(arg)) > before; })) << arg;
        return pid;
    }
};

TEST_F(ChildSlotTest, RefusalLeavesTheRunningChildAndTheLogAlone) {
    TempDir dir;
    const std::string altered = altered_demo_bytes();
    write_file(dir / "altered", altered, 0755);
    write_file(dir / "appended", read_file(DEMO_PROGRAM) + "x", 0755);
    write_file(dir / "empty", "", 0755);
    const std::string altered_digest = open_program_file(dir / "altered", altered.size())->digest_hex();

    const long pid = start_echo("refusal-witness");
    const std::string log = *log_snapshot();

    struct Case {
        std::string path;
        std::string digest_text;
    };
    const Case cases[] = {
        {dir / "altered", altered_digest},  // the allowed size: hashed, and its digest shown
        // Any other size: not read, so no digest (nor the time to hash it) is given away.
        {dir / "appended", ""},
        {dir / "empty", ""},
        {dir / "missing", ""},
        {dir.path().string(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(start_program({c.path, "x"}, allowed_program()),
                  refusal_message(c.digest_text, ALLOWED_PROGRAM_SHA256));
    }
    EXPECT_EQ(child_process_id(), pid);
    EXPECT_NE(process_state(pid), 'Z');
    EXPECT_NE(process_state(pid), '\0');
    EXPECT_EQ(*log_snapshot(), log);
}

TEST_F(ChildSlotTest, StderrLinesReachTheLogWithExactSeparators) {
    const long pid = start_demo("stderr-wait:sep alpha\\r\\n\\r\\nsep beta\\rx\\nsep last");
    // The unterminated last line arrives only when the stream ends.
    ASSERT_TRUE(eventually([] { return log_has("sep alpha\n\n\n\nsep beta\rx\n"); })) << *log_snapshot();
    EXPECT_FALSE(log_has("sep last"));
    stop_program();
    EXPECT_EQ(process_state(pid), '\0');
    ASSERT_TRUE(eventually([] { return log_has("sep alpha\n\n\n\nsep beta\rx\n\nsep last\n"); })) << *log_snapshot();
}

TEST_F(ChildSlotTest, InvalidUtf8EndsTheCaptureOfThatChild) {
    start_demo("stderr-wait:utf ok\\nutf bad \\xff\\nutf after\\n");
    ASSERT_TRUE(eventually([] { return log_has("utf ok\n"); }));
    // A later child is captured again, and the rest of the first one never shows up.
    start_demo("stderr:utf next\\n");
    ASSERT_TRUE(eventually([] { return log_has("utf next\n"); }));
    EXPECT_FALSE(log_has("utf bad"));
    EXPECT_FALSE(log_has("utf after"));
}

TEST_F(ChildSlotTest, StandardOutputIsNeverLogged) {
    const long pid = start_demo("stdout:to stdout only\\n");
    ASSERT_TRUE(eventually([&] { return process_state(pid) == '\0'; }));
    start_demo("stderr:after stdout\\n");
    ASSERT_TRUE(eventually([] { return log_has("after stdout\n"); }));
    EXPECT_FALSE(log_has("to stdout only"));
}

TEST_F(ChildSlotTest, SecondStartKillsAndReapsTheFirst) {
    const long first = start_echo("first of two");
    const long second = start_echo("second of two");
    EXPECT_NE(first, second);
    EXPECT_EQ(process_state(first), '\0');  // not even a zombie
    EXPECT_EQ(child_process_id(), second);
    EXPECT_NE(process_state(second), '\0');
}

TEST_F(ChildSlotTest, StopEmptiesTheSlotWhateverItHolds) {
    EXPECT_EQ(stop_program(), "");
    EXPECT_EQ(stop_program(), "");  // nothing to stop
    EXPECT_EQ(child_process_id(), std::nullopt);

    const long running = start_echo("stopped while running");
    EXPECT_EQ(stop_program(), "");
    EXPECT_EQ(process_state(running), '\0');
    EXPECT_EQ(child_process_id(), std::nullopt);

    // A program that ends by itself is collected then (no zombie waits for the next request)
    // and leaves the slot empty: a stop afterwards finds nothing and answers as always.
    const long ended = start_demo("exit");
    ASSERT_TRUE(eventually([&] { return process_state(ended) == '\0'; }));
    EXPECT_TRUE(eventually([] { return child_process_id() == std::nullopt; }));
    EXPECT_EQ(stop_program(), "");
    EXPECT_EQ(child_process_id(), std::nullopt);
}

TEST_F(ChildSlotTest, TheArgumentReachesTheProgramExactly) {
    const std::string args[] = {
        "", "two words", " ", "a\"b", "x y\\", "\\\\server\\share\\", "'single'", "tab\there", "line\nfeed",
        "caf\xc3\xa9", "\xff\xfe", "--flag=1", "-", "stderr",
    };
    for (const std::string& arg : args) {
        SCOPED_TRACE(testing::PrintToString(arg));
        const long pid = start_echo(arg);
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
        const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(cmdline, DEMO_PROGRAM + '\0' + arg + '\0');
    }
}

TEST_F(ChildSlotTest, NulInTheArgumentFailsAfterStoppingTheOldChild) {
    const long old = start_echo("before the nul");
    const int before = log_count(NUL_TEXT + "\n");
    EXPECT_EQ(start_program({DEMO_PROGRAM, "a\0b"s}, allowed_program()), NUL_TEXT);
    EXPECT_EQ(log_count(NUL_TEXT + "\n"), before + 1);
    EXPECT_EQ(child_process_id(), std::nullopt);
    EXPECT_EQ(process_state(old), '\0');
}

TEST_F(ChildSlotTest, AFailedExecIsReportedAndLoggedOnce) {
    TempDir dir;
    write_file(dir / "not-executable", read_file(DEMO_PROGRAM), 0644);
    const std::string text = "Permission denied (os error 13)";
    const int before = log_count(text + "\n");
    const auto children = own_children();
    EXPECT_EQ(start_program({dir / "not-executable", "x"}, allowed_program()), text);
    EXPECT_EQ(log_count(text + "\n"), before + 1);
    EXPECT_EQ(child_process_id(), std::nullopt);
    EXPECT_EQ(own_children(), children);  // the failed child was collected
}

// The system refuses the thread that would capture the new program's standard error: the
// launch fails like any other (its text answered and logged once), the new program is killed
// and collected, and the next start works.
TEST_F(ChildSlotTest, ACaptureThreadThatCannotBeCreatedFailsTheLaunchOnly) {
    const long old = start_echo("before the thread failure");
    const std::string text = "the program's standard error cannot be captured: " +
                             std::make_error_code(std::errc::resource_unavailable_try_again).message();
    const int before = log_count(text + "\n");
    auto children = own_children();
    std::erase(children, old);  // replaced before the launch, as always
    fail_capture_threads_for_testing(true);
    const std::string reply = start_program({DEMO_PROGRAM, "x"}, allowed_program());
    fail_capture_threads_for_testing(false);
    EXPECT_EQ(reply, text);
    EXPECT_EQ(log_count(text + "\n"), before + 1);
    EXPECT_EQ(child_process_id(), std::nullopt);
    EXPECT_EQ(process_state(old), '\0');
    EXPECT_EQ(own_children(), children);  // the new program was killed and collected
    start_echo("after the thread failure");
}

TEST_F(ChildSlotTest, ABareNameIsTakenFromTheCurrentDirectoryOnly) {
    TempDir dir;
    CurrentDirectory cd(dir.path());
    const std::filesystem::path demo(DEMO_PROGRAM);
    const std::string saved_path = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", demo.parent_path().c_str(), 1);
    const std::string on_path_only = start_program({demo.filename().string(), "x"}, allowed_program());
    ::setenv("PATH", saved_path.c_str(), 1);
    EXPECT_EQ(on_path_only, refusal_message("", ALLOWED_PROGRAM_SHA256));

    write_file(dir / "prog", read_file(DEMO_PROGRAM), 0755);
    const int before = log_count(demo_echo_line("bare"));
    EXPECT_EQ(start_program({"prog", "bare"}, allowed_program()), "");
    const auto pid = child_process_id();
    ASSERT_TRUE(pid);
    ASSERT_TRUE(eventually([&] { return log_count(demo_echo_line("bare")) > before; }));
    std::ifstream in("/proc/" + std::to_string(*pid) + "/cmdline");
    const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(cmdline, "prog\0bare\0"s);
}

// The service host blocks its termination signals in every thread and may handle others; the
// program must start with none of that, with only the three standard descriptors. A signal
// the service's own supervisor ignores stays ignored, as across any exec.
TEST_F(ChildSlotTest, TheChildStartsWithCleanSignalsAndOnlyStandardDescriptors) {
    sigset_t host_mask, saved_mask;
    sigemptyset(&host_mask);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&host_mask, sig);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &host_mask, &saved_mask), 0);
    struct sigaction ignore {}, handle {}, saved_pipe {}, saved_usr1 {};
    ignore.sa_handler = SIG_IGN;
    handle.sa_handler = [](int) {};
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &saved_pipe), 0);
    ASSERT_EQ(sigaction(SIGUSR1, &handle, &saved_usr1), 0);
    const int leaky = ::open("/dev/null", O_RDONLY);  // not close-on-exec, as careless code would do

    const long pid = start_echo("clean start");

    ::close(leaky);
    sigaction(SIGUSR1, &saved_usr1, nullptr);
    sigaction(SIGPIPE, &saved_pipe, nullptr);
    pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);

    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    int seen = 0;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0) {
            EXPECT_EQ(line.substr(line.find_first_not_of(" \t", 7)), "0000000000000000") << line;
            ++seen;
        } else if (line.rfind("SigIgn:", 0) == 0) {
            EXPECT_EQ(line.substr(line.find_first_not_of(" \t", 7)), "0000000000001000") << line;  // SIGPIPE only
            ++seen;
        }
    }
    EXPECT_EQ(seen, 2);

    std::set<int> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        fds.insert(std::stoi(entry.path().filename().string()));
    EXPECT_TRUE(fds.count(2));
    for (const int fd : fds) EXPECT_LE(fd, 2) << "descriptor " << fd << " reached the child";
    const auto err = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/2").string();
    EXPECT_EQ(err.rfind("pipe:", 0), 0u) << err;
}

TEST_F(ChildSlotTest, ConcurrentStartsAndStopsKeepAtMostOneChildAndLeakNothing) {
    stop_program();
    const std::size_t descriptors = open_descriptor_count();
    const auto children = own_children();
    ASSERT_TRUE(children.empty());

    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            std::mt19937 random(t);
            for (int i = 0; i < 25; ++i) {
                if (random() % 4 == 0) {
                    stop_program();
                } else if (start_program({DEMO_PROGRAM, "concurrent " + std::to_string(t)}, allowed_program()) != "") {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);

    const auto left = own_children();
    const auto held = child_process_id();
    EXPECT_EQ(left.size(), held ? 1u : 0u);
    if (held && left.size() == 1) {
        EXPECT_EQ(left[0], *held);
    }

    stop_program();
    EXPECT_TRUE(own_children().empty());
    // The capture threads close their pipe ends and pidfds once the children are gone. The
    // count before may still have held those of an earlier test's programs, whose threads were
    // then still waking up: fewer is no leak.
    EXPECT_TRUE(eventually([&] { return open_descriptor_count() <= descriptors; }))
        << open_descriptor_count() << " descriptors, " << descriptors << " before";
}

}  // namespace
}  // namespace orvane::hub
