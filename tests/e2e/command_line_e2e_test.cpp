// The executable as a person or a supervisor starts it: its command line, and standard
// descriptors that are closed at start.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http_client.hpp"
#include "service/hub/build_config.hpp"
#include "service_process.hpp"

extern char** environ;

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The service executable with these arguments; standard input on /dev/null, standard output
// and error each on a file of their own, except the descriptors in `closed`, which it gets
// closed.
class Started {
public:
    explicit Started(const std::vector<std::string>& arguments, const std::set<int>& closed = {}) {
        for (std::string* path : {&out_path_, &err_path_}) {
            char pattern[] = "/tmp/orvane-e2e-cmdline-XXXXXX";
            ::close(::mkstemp(pattern));
            *path = pattern;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::array<std::pair<const char*, int>, 3> targets{
            {{"/dev/null", O_RDONLY}, {out_path_.c_str(), O_WRONLY}, {err_path_.c_str(), O_WRONLY}}};
        for (int fd = 0; fd < 3; ++fd) {
            if (closed.contains(fd)) {
                posix_spawn_file_actions_addclose(&actions, fd);
            } else {
                posix_spawn_file_actions_addopen(&actions, fd, targets[fd].first, targets[fd].second, 0);
            }
        }
        std::vector<std::string> argv_strings{ORVANE_SERVICE_EXE};
        argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : argv_strings) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;  // no NOTIFY_SOCKET from whoever runs the tests
        for (char** e = environ; *e != nullptr; ++e) {
            if (!std::string_view(*e).starts_with("NOTIFY_SOCKET=")) envp.push_back(*e);
        }
        envp.push_back(nullptr);
        ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Started() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::unlink(out_path_.c_str());
        ::unlink(err_path_.c_str());
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status, or nothing when the process still runs after `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        do {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return std::nullopt;
    }
    std::string out() const { return read_file(out_path_); }
    std::string err() const { return read_file(err_path_); }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string out_path_;
    std::string err_path_;
};

constexpr char USAGE[] = "Usage: orvane-helper-service [--help | --version]\n";

class CommandLineTest : public ::testing::Test {
protected:
    PortLock lock_;
};

TEST_F(CommandLineTest, OptionsAnswerAndNothingElseRuns) {
    const std::string unexpected = "orvane-helper-service: unexpected argument ";
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out_prefix;  // standard output starts with it (and is empty when it is)
        std::string err;
    };
    const std::vector<Case> cases{
        {{"--help"}, 0, USAGE, ""},
        {{"--version"}, 0,
         std::string("orvane-helper-service ") + hub::SERVICE_VERSION + "\nallowed program SHA-256 " +
             hub::ALLOWED_PROGRAM_SHA256 + "\n",
         ""},
        {{"-x"}, 2, "", unexpected + "'-x'\n" + USAGE},
        {{"foo"}, 2, "", unexpected + "'foo'\n" + USAGE},
        {{""}, 2, "", unexpected + "''\n" + USAGE},
        {{"--help", "extra"}, 2, "", unexpected + "'extra'\n" + USAGE},
        {{"--version", "--help"}, 2, "", unexpected + "'--help'\n" + USAGE},
        {{"-h"}, 2, "", unexpected + "'-h'\n" + USAGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        Started service(c.arguments);
        const std::optional<int> status = service.wait_exit(5s);
        EXPECT_EQ(status, c.status);
        const std::string out = service.out();
        EXPECT_EQ(out.substr(0, c.out_prefix.size()), c.out_prefix);
        if (c.out_prefix.empty()) { EXPECT_EQ(out, ""); }
        EXPECT_EQ(service.err(), c.err);
        if (!status) continue;  // still running: the destructor ends it
        // Nothing was started: no listener, and no audit record of a start.
        const int fd = connect_service();
        EXPECT_LT(fd, 0) << "something listens on 47890";
        if (fd >= 0) ::close(fd);
    }
    // --version's figure is what the running service answers to /ping.
    Started version({"--version"});
    ASSERT_EQ(version.wait_exit(5s), 0);
    ServiceProcess running;
    ASSERT_TRUE(running.wait_listening());
    EXPECT_NE(version.out().find(send(Protocol::http11, Request{}).body), std::string::npos);
}

// What the service's descriptor `fd` refers to, or "" when it cannot be read here.
std::string descriptor_target(pid_t pid, int fd) {
    char target[256];
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

TEST_F(CommandLineTest, ClosedStandardDescriptorsAreHeldByDevNull) {
    if (::geteuid() != 0) GTEST_SKIP() << "the descriptors of a non-dumpable process are readable by root only";
    const Request refused = start_request(R"({"path":"/nonexistent/orvane-program","arg":""})");
    for (const std::set<int>& closed : std::vector<std::set<int>>{{0, 1, 2}, {0, 1}, {2}, {1}}) {
        SCOPED_TRACE(testing::PrintToString(closed));
        Started service({}, closed);
        bool listening = false;
        for (int i = 0; i < 1000 && !listening; ++i) {
            const int fd = connect_service();
            if (fd >= 0) ::close(fd);
            listening = fd >= 0;
            if (!listening) std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(listening);
        // The service's own descriptors took none of the numbers that were closed.
        for (int fd : closed) EXPECT_EQ(descriptor_target(service.pid(), fd), "/dev/null") << "descriptor " << fd;
        // A refusal is recorded on standard error before its reply: where that is open the
        // record is there, and standard output stays empty.
        const Response reply = send(Protocol::http11, refused);
        EXPECT_TRUE(reply.ok) << reply.error;
        EXPECT_EQ(reply.status, 200);
        EXPECT_NE(reply.body, "") << "a refusal answers with its reason";
        if (!closed.contains(2)) {
            const std::string err = service.err();
            EXPECT_NE(err.find("event=service-started"), std::string::npos) << err;
            EXPECT_NE(err.find("event=refused"), std::string::npos) << err;
        }
        if (!closed.contains(1)) { EXPECT_EQ(service.out(), ""); }
        EXPECT_EQ(send(Protocol::http11, Request{}).body, hub::ALLOWED_PROGRAM_SHA256);
    }
}

}  // namespace
}  // namespace orvane::e2e
