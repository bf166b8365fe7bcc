// HTTP/2 floods on one connection: the service may end that connection, but it must keep its
// memory bounded and go on serving the others.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "../e2e/h2_client.hpp"
#include "../e2e/http_client.hpp"
#include "service/hub/build_config.hpp"
#include "stress_fixture.hpp"

namespace orvane::stress {
namespace {

using namespace std::chrono_literals;
using e2e::h2_frame;
const std::string DIGEST = hub::ALLOWED_PROGRAM_SHA256;

constexpr std::uint8_t DATA = 0, HEADERS = 1, RST_STREAM = 3, SETTINGS = 4, PING = 6, CONTINUATION = 9;
constexpr std::uint8_t END_STREAM = 1, END_HEADERS = 4;

const std::string PREFACE("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");

// A HEADERS block for POST /start on the given stream, without END_STREAM.
std::string open_start_stream(std::uint32_t id) {
    std::string block("\x83\x86", 2);
    block.append("\x04\x06/start", 8);
    block.append("\x01\x09" "127.0.0.1", 11);
    return h2_frame(HEADERS, END_HEADERS, id, block);
}

struct Flood {
    const char* name;
    // The bytes of one round; `round` numbers them so stream ids can grow.
    std::string (*round)(std::uint32_t round);
};

const Flood FLOODS[] = {
    {"SETTINGS", [](std::uint32_t) { return h2_frame(SETTINGS, 0, 0, std::string("\x00\x03\x00\x00\x00\x64", 6)); }},
    {"PING", [](std::uint32_t r) { return h2_frame(PING, 0, 0, std::string(8, static_cast<char>(r))); }},
    {"streams reset at once",
     [](std::uint32_t r) {
         const std::uint32_t id = 2 * r + 1;
         return open_start_stream(id) + h2_frame(RST_STREAM, 0, id, std::string("\x00\x00\x00\x08", 4));
     }},
    {"CONTINUATION without end",
     [](std::uint32_t r) {
         if (r == 0) return h2_frame(HEADERS, 0, 1, std::string("\x82\x86", 2));
         return h2_frame(CONTINUATION, 0, 1, std::string("\x00\x07" "x-flood" "\x7f\x80\x01", 12) + std::string(255, 'x'));
     }},
    {"empty DATA frames", [](std::uint32_t r) {
         if (r == 0) return open_start_stream(1);
         return h2_frame(DATA, 0, 1, "");
     }},
};

class H2FloodTest : public StressServiceTest, public ::testing::WithParamInterface<Flood> {};

TEST_P(H2FloodTest, FloodIsBoundedAndOthersAreServed) {
    const Flood& flood = GetParam();
    const int rounds = count(20000, 200000);
    const ProcessFigures before = figures_of(service_->pid());

    const int fd = connect_service();
    ASSERT_GE(fd, 0);
    std::string batch = PREFACE + h2_frame(SETTINGS, 0, 0, "");
    std::size_t peak_rss = before.rss_kib;
    int sent_rounds = 0;
    bool refused_by_service = false;
    for (int r = 0; r < rounds && !refused_by_service; ++r) {
        batch += flood.round(static_cast<std::uint32_t>(r));
        if (batch.size() < 64 * 1024 && r + 1 < rounds) continue;
        // The flooder never reads; if the service stops reading too, the send blocks, so send
        // with a poll and count a full window as the service pushing back.
        std::string_view left = batch;
        while (!left.empty()) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 2000) <= 0 || (p.revents & (POLLERR | POLLHUP))) {
                refused_by_service = true;
                break;
            }
            const ssize_t n = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) {
                refused_by_service = true;
                break;
            }
            left.remove_prefix(static_cast<std::size_t>(n));
        }
        batch.clear();
        sent_rounds = r + 1;
        peak_rss = std::max(peak_rss, figures_of(service_->pid()).rss_kib);
    }

    // Others are served while the flooding connection is still open.
    const e2e::Response r = e2e::send(e2e::Protocol::h2c, {});
    EXPECT_EQ(r.body, DIGEST) << r.error;
    ::close(fd);

    std::this_thread::sleep_for(300ms);
    const ProcessFigures after = figures_of(service_->pid());
    EXPECT_TRUE(service_->running());
    if (WITHOUT_SANITIZERS) { EXPECT_LT(peak_rss - before.rss_kib, 64u * 1024u) << "memory grew with the flood"; }
    EXPECT_EQ(after.descriptors, before.descriptors);
    report(std::string("h2 flood, ") + flood.name + ": " + std::to_string(sent_rounds) + " rounds sent" +
           (refused_by_service ? " (then the service stopped reading or closed)" : "") + ", RSS KiB " +
           std::to_string(before.rss_kib) + " -> peak " + std::to_string(peak_rss) + "; others served");
}

INSTANTIATE_TEST_SUITE_P(Floods, H2FloodTest, ::testing::ValuesIn(FLOODS), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
});

}  // namespace
}  // namespace orvane::stress
