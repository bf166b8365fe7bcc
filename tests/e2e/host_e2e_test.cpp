// The service host on Linux: signals as service controls, readiness, listener failure.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "http_client.hpp"
#include "service/hub/build_config.hpp"
#include "service_process.hpp"

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;

// The fixture starts no service, so each test can first prepare its socket or port and then
// construct its own ServiceProcess. The lock is a member: it is built before the test body and
// outlives the processes declared in it.
class HostTest : public ::testing::Test {
protected:
    PortLock lock_;
};

TEST_F(HostTest, StopSignalsEndTheProcessWithStatusZero) {
    // Each signal gets its own process, destroyed at the end of the iteration, before the next one
    // needs the port.
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        ServiceProcess service;
        ASSERT_TRUE(service.wait_listening());
        service.signal(sig);
        EXPECT_EQ(service.wait_exit(5s), 0);
    }
}

TEST_F(HostTest, RefusedControlChangesNothing) {
    ServiceProcess service;
    ASSERT_TRUE(service.wait_listening());
    service.signal(SIGHUP);
    // An ignored signal gives nothing to wait for, so the pause leaves time for a wrong exit to
    // show.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(service.running());
    EXPECT_EQ(send(Protocol::http11, Request{}).status, 200);
}

TEST_F(HostTest, ReadinessIsNotifiedExactlyOnceAndNotPassedOnToTheProgram) {
    const std::string path = "/tmp/orvane-notify-" + std::to_string(::getpid());
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    // The socket is bound before the service starts, because a datagram sent to an unbound path
    // would be lost.
    ServiceProcess service({"NOTIFY_SOCKET=" + path});
    ASSERT_TRUE(service.wait_listening());
    std::vector<std::string> messages;
    // Reading goes on until 500 ms pass in silence, so a second notice would be collected as
    // another element and fail the comparison.
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 500) <= 0) break;
        char buf[256];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        messages.emplace_back(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    ::unlink(path.c_str());
    EXPECT_EQ(messages, std::vector<std::string>{"READY=1"});

    // The launched program must not be able to send notices in the service's name.
    const std::string body = std::string(R"({"path":")") + ORVANE_DEMO_PROGRAM + R"(","arg":"env:NOTIFY_SOCKET"})";
    ASSERT_EQ(send(Protocol::http11, start_request(body)).body, "");
    std::string logs;
    // The program's output may arrive after the start reply, so empty logs are asked for again,
    // with pauses of about 2 s in all (100 times 20 ms).
    for (int i = 0; i < 100 && logs.empty(); ++i) {
        std::this_thread::sleep_for(20ms);
        logs = send(Protocol::http11, Request{"GET", "/logs", {}, {}, false}).body;
    }
    EXPECT_EQ(logs, "NOTIFY_SOCKET unset\n");
}

TEST_F(HostTest, PortTakenIsReportedAndEndsWithFailure) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(47890);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;  // earlier tests leave connections in TIME_WAIT on the port
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Listening matters as well as binding: Linux lets two SO_REUSEADDR sockets bind one port
    // while neither listens.
    ASSERT_EQ(::listen(fd, 1), 0);

    ServiceProcess service;
    const std::optional<int> status = service.wait_exit(5s);
    ::close(fd);
    // An empty optional is unequal to 1, so a service that has not exited fails here too.
    EXPECT_EQ(status, 1);
    const std::string error = "error binding to 127.0.0.1:47890: Address already in use (os error 98)";
    // The audit trail's records of the service's start and of the failure, then the error line.
    // Each record ends with its stamp; the instance's start time is left out of the comparison.
    const std::string text = std::regex_replace(
        service.stderr_text(), std::regex(" instance=" + std::to_string(service.pid()) + "-[0-9]{8}T[0-9]{6}Z\n"),
        " instance=*\n");
    // The stamp is replaced only when it carries this process's pid, so a record stamped with
    // another one stays unreplaced and fails. The text is compared whole, which also fixes the
    // order and the numbering from seq=1 to seq=3.
    EXPECT_EQ(text, "<6>audit: event=service-started pid=" + std::to_string(service.pid()) + " version=" + hub::SERVICE_VERSION +
                        " digest=" + hub::ALLOWED_PROGRAM_SHA256 + " seq=1 instance=*\n<6>audit: event=service-ready seq=2 instance=*\n"
                        "<3>audit: event=listener-failed error=\"" +
                        error + "\" seq=3 instance=*\n" + error + "\n");
}

}  // namespace
}  // namespace orvane::e2e
