// The audit trail of the live service: standard error carries one prefixed record per start
// and stop decision, naming the user whose socket made the request, while the replies and the
// log buffer are exactly what they would be without it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "service/hub/build_config.hpp"
#include "service_fixture.hpp"

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;

constexpr uid_t NOBODY = 65534;
const std::string DEMO = ORVANE_DEMO_PROGRAM;

std::string http11(const std::string& method, const std::string& path, const std::string& body = {}) {
    std::string bytes = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nConnection: close\r\n";
    if (method == "POST") {
        bytes += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return bytes + "\r\n" + body;
}

// The reply without its Date header, which differs from one second to the next.
std::string without_date(std::string reply) {
    return std::regex_replace(reply, std::regex("\r\ndate: [^\r]*", std::regex::icase), "");
}

struct ExchangeAs {
    std::string reply;
    pid_t pid = -1;
};

// Sends `request` from a process of its own running as `uid`; its socket is made after the
// switch, so the kernel records that user as the socket's owner.
ExchangeAs exchange_as(uid_t uid, const std::string& request) {
    int out[2];
    if (::pipe(out) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(2);
        const std::string reply = raw_exchange(request, false);
        std::size_t done = 0;
        while (done < reply.size()) {
            const ssize_t n = ::write(out[1], reply.data() + done, reply.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(out[1]);
    ExchangeAs result{{}, child};
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) result.reply.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    ::waitpid(child, nullptr, 0);
    return result;
}

std::string logs() { return send(Protocol::http11, Request{"GET", "/logs", {}, {}, false}).body; }

bool logs_become(const std::string& text) {
    for (int i = 0; i < 200; ++i) {
        if (logs() == text) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The service's audit lines (standard error holds nothing else in these tests), each without
// the stamp that ends it (" seq=N instance=I"), which goes to `stamps` when asked for.
std::vector<std::string> audit_lines(const ServiceProcess& service, std::vector<std::string>* stamps = nullptr) {
    std::vector<std::string> lines;
    const std::string text = service.stderr_text();
    const std::regex stamped("(.*) (seq=[0-9]+ instance=[^ ]+)");
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find('\n', pos);
        const std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        std::smatch m;
        if (line.find("audit: ") != std::string::npos) {
            EXPECT_TRUE(std::regex_match(line, m, stamped)) << "no stamp: " << line;
            lines.push_back(m.empty() ? line : m[1].str());
            if (stamps) stamps->push_back(m.empty() ? std::string() : m[2].str());
        }
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

// Its own service, so that its log and standard error hold only what this test caused.
class AuditE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a request as another user";
        lock_ = std::make_unique<PortLock>();
        service_ = std::make_unique<ServiceProcess>();
        ASSERT_TRUE(service_->wait_listening()) << service_->stderr_text();
    }
    void TearDown() override {
        if (service_) raw_exchange(http11("POST", "/stop"), false);
        service_.reset();
        lock_.reset();
    }
    std::unique_ptr<PortLock> lock_;
    std::unique_ptr<ServiceProcess> service_;
};

TEST_F(AuditE2eTest, RecordsTheCallersUidWithoutChangingRepliesOrTheLog) {
    const std::string digest = hub::ALLOWED_PROGRAM_SHA256;
    const std::string start = http11("POST", "/start", "{\"path\":\"" + DEMO + "\",\"arg\":\"stderr-wait:witness\\n\"}");
    const std::string refused = http11("POST", "/start", "{\"path\":\"/dev/null\",\"arg\":\"x\"}");
    const std::string stop = http11("POST", "/stop");

    // The same requests as root and as nobody get the same bytes back.
    const ExchangeAs root_start = exchange_as(0, start);
    ASSERT_TRUE(logs_become("witness\n"));  // written before the next start ends the program
    const ExchangeAs nobody_start = exchange_as(NOBODY, start);
    ASSERT_TRUE(logs_become("witness\n\nwitness\n")) << logs() << service_->stderr_text();
    const ExchangeAs root_refused = exchange_as(0, refused);
    const ExchangeAs nobody_refused = exchange_as(NOBODY, refused);
    const ExchangeAs nobody_stop = exchange_as(NOBODY, stop);
    const ExchangeAs root_stop = exchange_as(0, stop);
    ASSERT_NE(root_start.reply.find(" 200 "), std::string::npos) << root_start.reply;
    EXPECT_EQ(without_date(nobody_start.reply), without_date(root_start.reply));
    EXPECT_EQ(without_date(nobody_refused.reply), without_date(root_refused.reply));
    EXPECT_EQ(without_date(nobody_stop.reply), without_date(root_stop.reply));
    // Both programs wrote their one line (each launch begins with an empty line); nothing of
    // the audit trail is in the log.
    EXPECT_EQ(logs(), "witness\n\nwitness\n");

    std::vector<std::string> stamps;
    const std::vector<std::string> lines = audit_lines(*service_, &stamps);
    const std::string all = joined(lines);
    const std::string exe = "caller_exe=" + std::filesystem::read_symlink("/proc/self/exe").string();
    // The socket's owner always; its process when the bounded /proc walk found it in time
    // (a loaded test machine may not give it the time).
    const auto caller = [&](const ExchangeAs& made, uid_t uid) {
        return "caller_uid=" + std::to_string(uid) + " caller_socket=[0-9]+( caller_pid=" + std::to_string(made.pid) +
               " " + exe + ")? peer=127\\.0\\.0\\.1:[0-9]+";
    };
    const std::string launched = "<5>audit: event=launched path=" + DEMO + " digest=" + digest +
                                 " pid=[0-9]+ arg_bytes=20 ";
    const std::string expected[] = {
        "<6>audit: event=service-started pid=" + std::to_string(service_->pid()) + " version=" + hub::SERVICE_VERSION +
        " digest=" + digest,
        "<6>audit: event=service-ready",
        launched + caller(root_start, 0),
        "<5>audit: event=stopped pid=[0-9]+ ended=killed processes=1 cause=replaced-by-start " + caller(nobody_start, NOBODY),
        launched + caller(nobody_start, NOBODY),
        "<4>audit: event=refused path=/dev/null reason=unreadable " + caller(root_refused, 0),
        "<4>audit: event=refused path=/dev/null reason=unreadable " + caller(nobody_refused, NOBODY),
        "<5>audit: event=stopped pid=[0-9]+ ended=killed processes=1 cause=stop " + caller(nobody_stop, NOBODY),
        "<5>audit: event=stopped pid=none cause=stop " + caller(root_stop, 0),
    };
    ASSERT_EQ(lines.size(), std::size(expected)) << all;
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << lines[i] << "\n  vs " << expected[i];
    // Numbered from 1 without a gap, all of this run of the service.
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        EXPECT_TRUE(std::regex_match(stamps[i], std::regex("seq=" + std::to_string(i + 1) + " instance=" +
                                                           std::to_string(service_->pid()) + "-[0-9]{8}T[0-9]{6}Z")))
            << stamps[i];
    }
    // The argument's text is never recorded.
    EXPECT_EQ(all.find("witness"), std::string::npos) << all;
}

// Three pipelined starts of the allowed program, the connection closed (FIN) or reset 2 ms
// after they were sent, 20 times each: a start whose head is read once its client has gone does
// nothing, so every launch and stop in the trail names its caller, and the service still
// answers.
TEST_F(AuditE2eTest, PipelinedStartsOfAClientThatLeftLaunchNothingUnattributed) {
    const std::string body = R"({"path":")" + DEMO + R"(","arg":"pipelined"})";
    const std::string start = "POST /start HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nContent-Type: application/json\r\n"
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const std::string three = start + start + start;
    for (const bool reset : {false, true}) {
        for (int round = 0; round < 20; ++round) {
            const int fd = connect_service();
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::send(fd, three.data(), three.size(), MSG_NOSIGNAL), static_cast<ssize_t>(three.size()));
            std::this_thread::sleep_for(2ms);
            if (reset) {
                const linger abort{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            }
            ::close(fd);
        }
    }
    // The starts that were taken are done once the trail stops growing.
    std::size_t seen = 0;
    for (int quiet = 0, i = 0; quiet < 10 && i < 300; ++i) {
        std::this_thread::sleep_for(50ms);
        const std::size_t now = audit_lines(*service_).size();
        quiet = now == seen ? quiet + 1 : 0;
        seen = now;
    }
    EXPECT_EQ(send(Protocol::http11, Request{"GET", "/ping", {}, {}, false}).body, hub::ALLOWED_PROGRAM_SHA256);
    std::size_t launched = 0;
    for (const std::string& line : audit_lines(*service_)) {
        if (line.find("event=launched") == std::string::npos && line.find("event=stopped") == std::string::npos) {
            continue;
        }
        launched += line.find("event=launched") != std::string::npos;
        EXPECT_EQ(line.find("caller=unknown"), std::string::npos) << line;
        EXPECT_NE(line.find(" caller_uid=0 "), std::string::npos) << line;
    }
    std::cout << "[figure] " << launched << " of 120 pipelined starts launched, all attributed\n";
}

TEST_F(AuditE2eTest, HttpTwoRequestsNameTheirCallerToo) {
    // A ping or logs request is not recorded; a stop over h2c is, with this process as caller.
    ASSERT_EQ(send(Protocol::h2c, Request{"GET", "/ping", {}, {}, false}).status, 200);
    Request stop{"POST", "/stop", {}, {}, true};
    ASSERT_EQ(send(Protocol::h2c, stop).status, 200);
    const std::vector<std::string> lines = audit_lines(*service_);
    ASSERT_EQ(lines.size(), 3u) << joined(lines);
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("<5>audit: event=stopped pid=none cause=stop caller_uid=0 "
                                                      "caller_socket=[0-9]+( caller_pid=" +
                                                      std::to_string(::getpid()) + " caller_exe=.*)? peer=.*")))
        << lines[2];
}

TEST_F(AuditE2eTest, StopSignalIsRecorded) {
    service_->signal(SIGTERM);
    ASSERT_TRUE(service_->wait_exit(5s).has_value());
    const std::vector<std::string> lines = audit_lines(*service_);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "<6>audit: event=service-stopping control=stop");
    service_.reset();
}

// Under a supervisor that names standard error as the journal's stream but with no journal to
// take the records (its socket missing), each record is written as its text line all the same.
TEST(AuditJournalE2e, RecordsTheJournalCannotTakeAreWrittenAsTextLines) {
    if (::access("/run/systemd/journal/socket", F_OK) == 0) GTEST_SKIP() << "a journal runs here: it would take them";
    PortLock lock;
    ServiceProcess service({}, {}, {}, /*journal_stream=*/true);
    ASSERT_TRUE(service.wait_listening()) << service.stderr_text();
    service.signal(SIGTERM);
    ASSERT_TRUE(service.wait_exit(5s).has_value());
    std::vector<std::string> stamps;
    EXPECT_EQ(joined(audit_lines(service, &stamps)),
              joined({"<6>audit: event=service-started pid=" + std::to_string(service.pid()) +
                          " version=" + std::string(hub::SERVICE_VERSION) + " digest=" + hub::ALLOWED_PROGRAM_SHA256,
                      "<6>audit: event=service-ready",
                      "<6>audit: event=service-stopping control=stop"}));
    ASSERT_EQ(stamps.size(), 3u);
    EXPECT_TRUE(stamps[2].starts_with("seq=3 ")) << stamps[2];
}

// The pid of the program the last "launched" record names, or -1.
pid_t launched_pid(const ServiceProcess& service) {
    pid_t pid = -1;
    const std::regex launched(".*event=launched .* pid=([0-9]+) .*");
    std::smatch match;
    for (const std::string& line : audit_lines(service)) {
        if (std::regex_match(line, match, launched)) pid = std::stoi(match[1]);
    }
    return pid;
}

// 'Z' once the process has ended and waits to be reaped, 0 when there is no such process.
char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

struct FileId {
    dev_t dev;
    ino_t ino;
    auto operator<=>(const FileId&) const = default;
};

FileId file_id(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {0, 0};
    return {info.st_dev, info.st_ino};
}

TEST_F(AuditE2eTest, TheProgramGetsNoneOfTheServicesDescriptors) {
    const std::string start = http11("POST", "/start", "{\"path\":\"" + DEMO + "\",\"arg\":\"stderr-wait:up\\n\"}");
    ASSERT_NE(raw_exchange(start, false).find(" 200 "), std::string::npos);
    ASSERT_TRUE(logs_become("up\n"));
    const pid_t program = launched_pid(*service_);
    ASSERT_GT(program, 0) << service_->stderr_text();

    const std::string fds = "/proc/" + std::to_string(program) + "/fd";
    std::set<std::string> open;
    for (const auto& entry : std::filesystem::directory_iterator(fds)) open.insert(entry.path().filename());
    EXPECT_EQ(open, (std::set<std::string>{"0", "1", "2"}));
    EXPECT_EQ(std::filesystem::read_symlink(fds + "/0"), "/dev/null");
    EXPECT_EQ(std::filesystem::read_symlink(fds + "/1"), "/dev/null");
    // Standard error is the capture pipe, not the service's own standard output or error.
    const std::string service_fds = "/proc/" + std::to_string(service_->pid()) + "/fd";
    struct stat err {};
    ASSERT_EQ(::stat((fds + "/2").c_str(), &err), 0);
    EXPECT_TRUE(S_ISFIFO(err.st_mode));
    EXPECT_NE(file_id(fds + "/2"), file_id(service_fds + "/1"));
    EXPECT_NE(file_id(fds + "/2"), file_id(service_fds + "/2"));
}

TEST_F(AuditE2eTest, TheProgramCannotWriteIntoTheRecordStream) {
    // Under a supervisor standard output and error are one journal stream (here one file).
    const std::string forged = "<5>audit: event=stopped pid=4242 ended=killed cause=stop caller_uid=0";
    const std::string start =
        http11("POST", "/start", "{\"path\":\"" + DEMO + "\",\"arg\":\"stdout:" + forged + "\\n\"}");
    ASSERT_NE(raw_exchange(start, false).find(" 200 "), std::string::npos);
    const pid_t program = launched_pid(*service_);
    ASSERT_GT(program, 0) << service_->stderr_text();
    // Written and ended: a zombie, or already reaped.
    const auto ended = [&] { return process_state(program) == 'Z' || process_state(program) == 0; };
    for (int i = 0; i < 500 && !ended(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(ended());
    EXPECT_EQ(service_->stderr_text().find("pid=4242"), std::string::npos) << service_->stderr_text();
}

// Whether a process of `uid` (with no capabilities, as any process of a plain account) can open
// /proc/<pid>/environ, a read the kernel allows only to who may trace the process.
bool environ_readable_as(uid_t uid, pid_t pid) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(2);
        const int fd = ::open(("/proc/" + std::to_string(pid) + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
        ::_exit(fd >= 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "could not become uid " << uid;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(AuditE2eTest, TheServiceCannotBeTracedByItsOwnAccount) {
    // The service under a plain account, as the unit runs it.
    service_.reset();
    service_ = std::make_unique<ServiceProcess>(std::vector<std::string>{}, NOBODY);
    ASSERT_TRUE(service_->wait_listening()) << service_->stderr_text();
    const std::string start = http11("POST", "/start", "{\"path\":\"" + DEMO + "\",\"arg\":\"stderr-wait:up\\n\"}");
    ASSERT_NE(raw_exchange(start, false).find(" 200 "), std::string::npos);
    const pid_t program = launched_pid(*service_);
    ASSERT_GT(program, 0) << service_->stderr_text();
    // Another process of that account opens the program's (the flag does not pass to what the
    // service launches), not the service's.
    EXPECT_TRUE(environ_readable_as(NOBODY, program));
    EXPECT_FALSE(environ_readable_as(NOBODY, service_->pid()));
}

}  // namespace
}  // namespace orvane::e2e
