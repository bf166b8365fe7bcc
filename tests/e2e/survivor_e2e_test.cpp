// A program launched by a service that was then killed is ended by the next instance of the
// service in the same control group: by its first start (before it launches) or by a stop.
// And when the group also holds a process of someone else, nothing in it is touched.
//
// Each test makes a control group of its own below the one the test runs in (cgroup v2) and
// moves each service it starts into it, as a supervisor does. Where that is not allowed (no
// cgroup v2, no right to create a group or move a process), the tests skip.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "http_client.hpp"
#include "service_process.hpp"

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string DEMO = ORVANE_DEMO_PROGRAM;

template <class Pred>
bool eventually(Pred predicate) {
    for (int i = 0; i < 500; ++i) {
        if (predicate()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return predicate();
}

std::string start(const std::string& arg) {
    const Response r = send(Protocol::http11,
                            start_request("{\"path\":\"" + DEMO + "\",\"arg\":\"" + arg + "\"}"));
    EXPECT_EQ(r.status, 200);
    return r.body;
}

// Starts the demo program and waits for its line in the log: a program still writing it when
// the service is killed would die of SIGPIPE (the test is no supervisor that ignores it).
std::string start_and_wait(const std::string& arg) {
    const std::string reply = start(arg);
    const std::string line = "argc 2\n";
    EXPECT_TRUE(eventually([&] {
        return send(Protocol::http11, Request{"GET", "/logs", {}, {}, false}).body.ends_with(line);
    }));
    return reply;
}

std::string stop() {
    const Response r = send(Protocol::http11, Request{"POST", "/stop", {}, {}, false});
    EXPECT_EQ(r.status, 200);
    return r.body;
}

// The folder of the calling process's own cgroup v2 group, or "" without cgroup v2.
fs::path own_group_folder() {
    std::ifstream cgroup("/proc/self/cgroup");
    std::string line, path;
    while (std::getline(cgroup, line)) {
        if (line.starts_with("0::")) path = line.substr(3);
    }
    std::ifstream mounts("/proc/self/mountinfo");
    while (std::getline(mounts, line)) {
        if (line.find(" - cgroup2 ") == std::string::npos) continue;
        std::istringstream fields(line);
        std::string id, parent, device, root, mount_point;
        fields >> id >> parent >> device >> root >> mount_point;
        if (root == "/" && !path.empty()) return fs::path(mount_point) / path.substr(1);
    }
    return {};
}

// A control group made for one test, emptied (every process in it killed) and removed at
// the end.
class TestGroup {
public:
    TestGroup() {
        const fs::path parent = own_group_folder();
        if (parent.empty()) {
            reason_ = "no cgroup v2 hierarchy with a group of our own (see /proc/self/cgroup)";
            return;
        }
        folder_ = parent / ("orvane-survivor-" + std::to_string(::getpid()));
        if (::mkdir(folder_.c_str(), 0755) != 0) {
            reason_ = "cannot create a control group under " + parent.string() + ": " + std::strerror(errno);
            folder_.clear();
        }
    }
    ~TestGroup() {
        if (folder_.empty()) return;
        // The leaves a service makes in a delegated group first, then the group.
        for (const char* leaf : {"service", "program", ""}) {
            const fs::path folder = folder_ / leaf;
            if (!fs::exists(folder)) continue;
            for (pid_t pid : members(leaf)) ::kill(pid, SIGKILL);
            eventually([&] { return members(leaf).empty(); });
            ::rmdir(folder.c_str());
        }
    }
    TestGroup(const TestGroup&) = delete;
    TestGroup& operator=(const TestGroup&) = delete;

    // Why the group could not be made, or "".
    const std::string& unavailable() const { return reason_; }

    // Moves a process into the group; false (with the reason kept) when that is not allowed.
    bool add(pid_t pid, const std::string& leaf = "") {
        std::ofstream procs(folder_ / leaf / "cgroup.procs");
        procs << pid << std::flush;
        if (procs) return true;
        reason_ = "cannot move a process into " + folder_.string();
        return false;
    }

    // Marks the group delegated, as systemd marks a unit's group with Delegate=yes.
    bool delegate() {
        if (::setxattr(folder_.c_str(), "user.delegate", "1", 1, 0) == 0) return true;
        reason_ = "cannot mark " + folder_.string() + " delegated: " + std::strerror(errno);
        return false;
    }

    std::vector<pid_t> members(const std::string& leaf = "") const {
        std::ifstream procs(folder_ / leaf / "cgroup.procs");
        std::vector<pid_t> pids;
        for (pid_t pid = 0; procs >> pid;) pids.push_back(pid);
        return pids;
    }

    // The members other than `service`: the programs it launched or adopted, and outsiders.
    std::vector<pid_t> others(pid_t service) const {
        auto pids = members();
        std::erase(pids, service);
        return pids;
    }

private:
    fs::path folder_;
    std::string reason_;
};

class SurvivorTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!group_.unavailable().empty()) GTEST_SKIP() << group_.unavailable();
    }

    // A new service instance in the test's group, ready for requests.
    std::unique_ptr<ServiceProcess> start_service() {
        auto service = std::make_unique<ServiceProcess>();
        if (!group_.add(service->pid())) return nullptr;
        EXPECT_TRUE(service->wait_listening()) << service->stderr_text();
        return service;
    }

    // Kills the service as a crash would; what it launched stays.
    static void crash(std::unique_ptr<ServiceProcess>& service) {
        service->signal(SIGKILL);
        EXPECT_TRUE(service->wait_exit(5s).has_value());
        service.reset();
    }

    PortLock lock_;
    TestGroup group_;
};

TEST_F(SurvivorTest, TheNextInstanceEndsTheProgramItsPredecessorLeftByStartOrStop) {
    auto service = start_service();
    if (!service) GTEST_SKIP() << group_.unavailable();
    ASSERT_EQ(start_and_wait("first instance"), "");
    const auto first = group_.others(service->pid());
    ASSERT_EQ(first.size(), 1u);

    crash(service);
    service = start_service();
    ASSERT_TRUE(service);
    ASSERT_TRUE(process_alive(first[0]));
    // The survivor is ended before the new program exists: exactly one program runs after.
    EXPECT_EQ(start_and_wait("second instance"), "");
    EXPECT_FALSE(process_alive(first[0]));
    const auto second = group_.others(service->pid());
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0], first[0]);

    crash(service);
    service = start_service();
    ASSERT_TRUE(service);
    ASSERT_TRUE(process_alive(second[0]));
    EXPECT_EQ(stop(), "");
    EXPECT_FALSE(process_alive(second[0]));
    EXPECT_EQ(group_.others(service->pid()), std::vector<pid_t>{});
    // A stop of the service itself still leaves a program it launched running.
    EXPECT_EQ(start_and_wait("third instance"), "");
    const auto third = group_.others(service->pid());
    ASSERT_EQ(third.size(), 1u);
    service->signal(SIGTERM);
    EXPECT_TRUE(service->wait_exit(10s).has_value());
    EXPECT_TRUE(process_alive(third[0]));
}

// Run by hand, the service shares its group with whatever else the session runs: then no
// process in the group is taken for a survivor, not even a copy of the allowed program.
TEST_F(SurvivorTest, AGroupSharedWithAnotherProcessIsLeftAlone) {
    pid_t outsider = -1;
    char sleep_path[] = "/bin/sleep";
    char seconds[] = "60";
    char* argv[] = {sleep_path, seconds, nullptr};
    ASSERT_EQ(::posix_spawn(&outsider, sleep_path, nullptr, nullptr, argv, environ), 0);
    if (!group_.add(outsider)) {
        ::kill(outsider, SIGKILL);
        ::waitpid(outsider, nullptr, 0);
        GTEST_SKIP() << group_.unavailable();
    }

    auto service = start_service();
    if (!service) GTEST_SKIP() << group_.unavailable();
    ASSERT_EQ(start_and_wait("shared group"), "");
    auto first = group_.others(service->pid());
    std::erase(first, outsider);
    ASSERT_EQ(first.size(), 1u);

    crash(service);
    service = start_service();
    ASSERT_TRUE(service);
    ASSERT_TRUE(process_alive(first[0]));
    EXPECT_EQ(stop(), "");
    EXPECT_TRUE(process_alive(outsider));
    EXPECT_TRUE(process_alive(first[0]));

    ::kill(outsider, SIGKILL);
    ::waitpid(outsider, nullptr, 0);
}

// In a group delegated to it (systemd's Delegate=yes), the service moves itself into the leaf
// "service" and launches into the leaf "program", and a later instance adopts by membership of
// that leaf: a process left there that runs something else (a helper whose program has ended,
// here a stand-in) neither stops the adoption nor is ended.
TEST_F(SurvivorTest, InADelegatedGroupTheProgramsHaveALeafOfTheirOwn) {
    if (!group_.delegate()) GTEST_SKIP() << group_.unavailable();
    auto service = start_service();
    if (!service) GTEST_SKIP() << group_.unavailable();
    ASSERT_EQ(start_and_wait("delegated"), "");
    EXPECT_EQ(group_.members("service"), std::vector<pid_t>{service->pid()});
    EXPECT_EQ(group_.members(), std::vector<pid_t>{});
    const auto first = group_.members("program");
    ASSERT_EQ(first.size(), 1u);

    crash(service);
    pid_t helper = -1;
    char sleep_path[] = "/bin/sleep";
    char seconds[] = "60";
    char* argv[] = {sleep_path, seconds, nullptr};
    ASSERT_EQ(::posix_spawn(&helper, sleep_path, nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(group_.add(helper, "program")) << group_.unavailable();

    // A new instance starts in the group itself, as systemd starts it.
    service = start_service();
    ASSERT_TRUE(service);
    EXPECT_EQ(start_and_wait("after the crash"), "");
    EXPECT_FALSE(process_alive(first[0]));
    EXPECT_TRUE(process_alive(helper));
    auto programs = group_.members("program");
    std::erase(programs, helper);
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_NE(programs[0], first[0]);
    EXPECT_EQ(stop(), "");
    EXPECT_FALSE(process_alive(programs[0]));

    ::kill(helper, SIGKILL);
    ::waitpid(helper, nullptr, 0);
}

}  // namespace
}  // namespace orvane::e2e
