// A program launched by a service that was then killed is adopted by the next instance of the
// service in the same control group as it starts, its end recorded when it comes, and it is
// ended by the first start (before it launches) or by a stop. When the group also holds a
// process of someone else, nothing in it is touched. A stop ends the program's whole tree.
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
    explicit TestGroup(const std::string& name = "survivor") {
        const fs::path parent = own_group_folder();
        if (parent.empty()) {
            reason_ = "no cgroup v2 hierarchy with a group of our own (see /proc/self/cgroup)";
            return;
        }
        folder_ = parent / ("orvane-" + name + "-" + std::to_string(::getpid()));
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

    const fs::path& folder() const { return folder_; }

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

    // A new service instance started in the test's group, ready for requests.
    std::unique_ptr<ServiceProcess> start_service(std::optional<uid_t> user = {}) {
        const fs::path procs = group_.folder() / "cgroup.procs";
        if (::access(procs.c_str(), W_OK) != 0) return nullptr;
        auto service = std::make_unique<ServiceProcess>(std::vector<std::string>{}, user, procs.string());
        EXPECT_TRUE(service->wait_listening()) << service->stderr_text();
        return service;
    }

    // The service's audit records so far, without their priority prefix.
    static std::vector<std::string> trail(const ServiceProcess& service) {
        std::vector<std::string> records;
        std::istringstream text(service.stderr_text());
        for (std::string line; std::getline(text, line);) {
            const auto at = line.find("audit: ");
            if (at == std::string::npos) continue;
            // Each record ends with its stamp (" seq=N instance=I"), which no check here is about.
            std::string record = line.substr(at + 7);
            if (const auto stamp = record.rfind(" seq="); stamp != std::string::npos) record.erase(stamp);
            records.push_back(std::move(record));
        }
        return records;
    }
    static bool has_record(const ServiceProcess& service, const std::string& record) {
        const auto records = trail(service);
        return std::find(records.begin(), records.end(), record) != records.end();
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
    // Left alone, but not in silence.
    EXPECT_TRUE(has_record(*service, "event=not-adopted pid=" + std::to_string(first[0]) + " reason=shared-group"))
        << service->stderr_text();
    ::kill(first[0], SIGKILL);

    ::kill(outsider, SIGKILL);
    ::waitpid(outsider, nullptr, 0);
}

// In a group delegated to it (systemd's Delegate=yes), the service moves itself into the leaf
// "service" and launches into the leaf "program", and a later instance adopts everything at the
// top of that leaf, whatever it runs: the program, and a process that runs something else (the
// program of an earlier build that allowed another one, or a helper whose program has ended;
// here a stand-in). The next start ends both before it launches.
TEST_F(SurvivorTest, InADelegatedGroupEverythingInTheProgramLeafIsAdoptedAndEnded) {
    if (!group_.delegate()) GTEST_SKIP() << group_.unavailable();
    auto service = start_service();
    if (!service) GTEST_SKIP() << group_.unavailable();
    ASSERT_EQ(start_and_wait("delegated"), "");
    EXPECT_EQ(group_.members("service"), std::vector<pid_t>{service->pid()});
    EXPECT_EQ(group_.members(), std::vector<pid_t>{});
    const auto first = group_.members("program");
    ASSERT_EQ(first.size(), 1u);

    crash(service);
    pid_t other = -1;
    char sleep_path[] = "/bin/sleep";
    char seconds[] = "60";
    char* argv[] = {sleep_path, seconds, nullptr};
    ASSERT_EQ(::posix_spawn(&other, sleep_path, nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(group_.add(other, "program")) << group_.unavailable();

    // A new instance starts in the group itself, as systemd starts it.
    service = start_service();
    ASSERT_TRUE(service);
    EXPECT_TRUE(has_record(*service, "event=adopted pid=" + std::to_string(first[0]) + " found=allowed-program"))
        << service->stderr_text();
    EXPECT_TRUE(has_record(*service, "event=adopted pid=" + std::to_string(other) + " found=other-program"))
        << service->stderr_text();
    EXPECT_EQ(start_and_wait("after the crash"), "");
    EXPECT_FALSE(process_alive(first[0]));
    int status = 0;
    EXPECT_EQ(::waitpid(other, &status, WNOHANG), other);  // ended by the start, not still running
    const auto programs = group_.members("program");
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_NE(programs[0], first[0]);
    EXPECT_EQ(stop(), "");
    EXPECT_FALSE(process_alive(programs[0]));
}

// A survivor that ends by itself after the next instance is up, while nothing but pings
// arrives, has its end recorded then: it was adopted and watched from the service's start.
TEST_F(SurvivorTest, ASurvivorsEndIsRecordedWhenItComesBeforeAnyStartOrStop) {
    if (!group_.delegate()) GTEST_SKIP() << group_.unavailable();
    auto service = start_service();
    if (!service) GTEST_SKIP() << group_.unavailable();
    ASSERT_EQ(start_and_wait("ends later"), "");
    const auto first = group_.members("program");
    ASSERT_EQ(first.size(), 1u);

    crash(service);
    service = start_service();
    ASSERT_TRUE(service);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(send(Protocol::http11, Request{"GET", "/ping", {}, {}, false}).status, 200);
    // Its end, by a signal from elsewhere: the service cannot learn how it ended.
    ::kill(first[0], SIGTERM);
    const std::string end = "event=stopped pid=" + std::to_string(first[0]) + " ended=unknown cause=exited";
    EXPECT_TRUE(eventually([&] {
        send(Protocol::http11, Request{"GET", "/ping", {}, {}, false});
        return has_record(*service, end);
    })) << service->stderr_text();
    // Nothing left for a stop.
    EXPECT_EQ(stop(), "");
    const auto records = trail(*service);
    EXPECT_TRUE(records.back().starts_with("event=stopped pid=none cause=stop ")) << records.back();
}

// The first child of a process, or 0.
pid_t first_child_of(pid_t pid) {
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child = 0;
    return children >> child ? child : 0;
}

// A stop, and a start that replaces a program, end the program's whole tree, in the programs'
// leaf (delegated) and, run by hand, in the program's own process group; the record counts
// the processes ended.
TEST_F(SurvivorTest, AStopOrAReplacingStartEndsTheProgramsWholeTree) {
    for (const bool delegated : {true, false}) {
        SCOPED_TRACE(delegated ? "programs' leaf" : "process group");
        TestGroup group(delegated ? "tree-leaf" : "tree-by-hand");
        if (!group.unavailable().empty() || (delegated && !group.delegate())) GTEST_SKIP() << group.unavailable();
        auto service = std::make_unique<ServiceProcess>(std::vector<std::string>{}, std::nullopt,
                                                        (group.folder() / "cgroup.procs").string());
        ASSERT_TRUE(service->wait_listening()) << service->stderr_text();
        for (const char* ending : {"replaced-by-start", "stop"}) {
            ASSERT_EQ(start("grandchild"), "");
            // The demo's grandchild mode: the program and a copy of itself that holds its
            // standard error. The copy is held stopped, so that it cannot end by itself.
            pid_t program = 0, grandchild = 0;
            ASSERT_TRUE(eventually([&] {
                for (pid_t pid : group.members(delegated ? "program" : "")) {
                    if (pid == service->pid() || (grandchild = first_child_of(pid)) == 0) continue;
                    program = pid;
                    return true;
                }
                return false;
            }));
            ASSERT_EQ(::kill(grandchild, SIGSTOP), 0);
            if (std::string_view(ending) == "stop") {
                EXPECT_EQ(stop(), "");
            } else {
                EXPECT_EQ(start("stderr-wait:next"), "");
            }
            EXPECT_FALSE(process_alive(program));
            EXPECT_FALSE(process_alive(grandchild)) << "the program's child outlived its " << ending;
            const std::string record = "event=stopped pid=" + std::to_string(program) +
                                       " ended=killed processes=2 cause=" + ending;
            const auto records = trail(*service);
            EXPECT_TRUE(std::any_of(records.begin(), records.end(),
                                    [&](const std::string& r) { return r.starts_with(record); }))
                << service->stderr_text();
        }
        EXPECT_EQ(stop(), "");
    }
}

// A delegated group whose programs' leaf the service cannot use (left to an earlier service
// account): no program is launched anywhere else. Each start fails with a clear text and a
// record, and the service says why once.
TEST_F(SurvivorTest, AProgramThatCannotBePlacedInItsLeafIsNotLaunched) {
    constexpr uid_t NOBODY = 65534;
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the service as another user";
    if (!group_.delegate()) GTEST_SKIP() << group_.unavailable();
    // The group is the service user's, as systemd hands it over; the leaf is someone else's.
    const fs::path folder = group_.folder();
    ASSERT_EQ(::mkdir((folder / "program").c_str(), 0755), 0);
    for (const fs::path& file : {folder, folder / "cgroup.procs", folder / "cgroup.subtree_control"}) {
        if (fs::exists(file)) {
            ASSERT_EQ(::chown(file.c_str(), NOBODY, NOBODY), 0) << file;
        }
    }
    auto service = start_service(NOBODY);
    ASSERT_TRUE(service);
    for (int i = 0; i < 2; ++i) {
        const std::string reply = start("unplaced");
        EXPECT_TRUE(reply.starts_with("the program cannot be placed in the programs' control group: ")) << reply;
    }
    EXPECT_EQ(group_.members("program"), std::vector<pid_t>{});
    EXPECT_EQ(group_.others(service->pid()), std::vector<pid_t>{});
    EXPECT_EQ(group_.members("service"), std::vector<pid_t>{service->pid()});
    const auto records = trail(*service);
    const auto count = [&](const std::string& prefix) {
        return std::count_if(records.begin(), records.end(), [&](const std::string& r) { return r.starts_with(prefix); });
    };
    EXPECT_EQ(count("event=adoption-unavailable reason=program-leaf error=\"" + (folder / "program").string()), 1)
        << service->stderr_text();
    EXPECT_EQ(count("event=launch-failed path=" + DEMO), 2) << service->stderr_text();
    EXPECT_EQ(count("event=launched "), 0) << service->stderr_text();
}

}  // namespace
}  // namespace orvane::e2e
