// What one HTTP/2 connection may make the service hold, and for how long: stream deadlines,
// the reply budget, the header list limit and skipped stream ids. The connection code runs
// in this process on one end of a socket pair, with time limits short enough for a test; the
// other end speaks raw frames, so nothing a well-behaved client library would refuse to send
// is out of reach.
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "service/hub/control/net/serve_hub.hpp"

namespace orvane::hub {
namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

constexpr std::uint8_t DATA = 0, HEADERS = 1, RST_STREAM = 3, SETTINGS = 4, GOAWAY = 7, WINDOW_UPDATE = 8,
                       CONTINUATION = 9;
constexpr std::uint8_t END_STREAM = 1, END_HEADERS = 4;

std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream_id, std::string_view payload) {
    std::string f;
    const std::size_t n = payload.size();
    for (int shift : {16, 8, 0}) f.push_back(static_cast<char>((n >> shift) & 0xff));
    f.push_back(static_cast<char>(type));
    f.push_back(static_cast<char>(flags));
    for (int shift : {24, 16, 8, 0}) f.push_back(static_cast<char>((stream_id >> shift) & 0xff));
    f.append(payload);
    return f;
}

std::string u32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// An HPACK integer with an n-bit prefix whose upper bits are `first`.
std::string hpack_int(std::uint8_t first, int prefix_bits, std::size_t value) {
    const std::size_t max = (1u << prefix_bits) - 1;
    if (value < max) return std::string(1, static_cast<char>(first | value));
    std::string out(1, static_cast<char>(first | max));
    value -= max;
    while (value >= 128) {
        out.push_back(static_cast<char>(0x80 | (value & 0x7f)));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
    return out;
}

// A header field, literal without indexing, with a literal name.
std::string field(std::string_view name, std::string_view value) {
    return std::string(1, '\0') + hpack_int(0, 7, name.size()) + std::string(name) + hpack_int(0, 7, value.size()) +
           std::string(value);
}

// The header block of a request (:scheme http, :authority 127.0.0.1) plus `extra` fields.
std::string request_block(std::string_view method, std::string_view path, const std::string& extra = {}) {
    std::string block = method == "GET" ? "\x82" : "\x83";   // static :method GET / POST
    block += "\x86";                                        // :scheme http
    block += hpack_int(0, 4, 4) + hpack_int(0, 7, path.size()) + std::string(path);  // :path, name indexed
    block += hpack_int(0, 4, 1) + hpack_int(0, 7, 9) + "127.0.0.1";                   // :authority
    if (method == "POST") block += hpack_int(0, 4, 31) + hpack_int(0, 7, 16) + "application/json";
    return block + extra;
}

// What the peer saw on each stream and on the connection.
struct StreamSeen {
    long status = 0;
    std::string body;
    bool ended = false;          // END_STREAM from the service
    std::uint32_t reset = ~0u;   // RST_STREAM code, ~0 for none
    std::uint32_t window_updates = 0;
};

class RawPeer {
public:
    explicit RawPeer(int fd) : fd_(fd) { nghttp2_hd_inflate_new(&inflater_); }
    ~RawPeer() { nghttp2_hd_inflate_del(inflater_); }

    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Reads and decodes frames until `done` holds, the service closes, or `limit` passes.
    template <class Done>
    bool read_until(Done done, std::chrono::milliseconds limit = 3s) {
        const auto deadline = clock_type::now() + limit;
        while (!done()) {
            if (closed_) return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[65536];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed_ = true;
                continue;
            }
            in_.append(buffer, static_cast<std::size_t>(n));
            parse();
        }
        return true;
    }

    // Reads whatever comes within `span`.
    void read_for(std::chrono::milliseconds span) {
        read_until([] { return false; }, span);
    }

    std::map<std::uint32_t, StreamSeen> streams;
    bool closed() const { return closed_; }
    bool goaway = false;
    std::uint32_t goaway_code = 0;
    bool settings = false;  // the service's SETTINGS arrived

private:
    void parse() {
        while (in_.size() >= 9) {
            const auto* b = reinterpret_cast<const unsigned char*>(in_.data());
            const std::size_t length = (b[0] << 16) | (b[1] << 8) | b[2];
            if (in_.size() < 9 + length) return;
            const std::uint8_t type = b[3], flags = b[4];
            const std::uint32_t id = ((b[5] & 0x7f) << 24) | (b[6] << 16) | (b[7] << 8) | b[8];
            const std::string payload = in_.substr(9, length);
            in_.erase(0, 9 + length);
            const auto* p = reinterpret_cast<const unsigned char*>(payload.data());
            switch (type) {
                case HEADERS: decode_headers(id, payload); break;
                case DATA: streams[id].body += payload; break;
                case RST_STREAM: streams[id].reset = (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; break;
                case WINDOW_UPDATE: if (id != 0) ++streams[id].window_updates; break;
                case SETTINGS: if (!(flags & 1)) settings = true; break;
                case GOAWAY:
                    goaway = true;
                    goaway_code = (p[4] << 24) | (p[5] << 16) | (p[6] << 8) | p[7];
                    break;
                default: break;
            }
            if ((type == HEADERS || type == DATA) && (flags & END_STREAM)) streams[id].ended = true;
        }
    }

    void decode_headers(std::uint32_t id, const std::string& block) {
        const auto* in = reinterpret_cast<const uint8_t*>(block.data());
        std::size_t left = block.size();
        for (;;) {
            nghttp2_nv nv;
            int flags = 0;
            const ssize_t used = nghttp2_hd_inflate_hd2(inflater_, &nv, &flags, in, left, 1);
            if (used < 0) return;
            in += used;
            left -= static_cast<std::size_t>(used);
            if (flags & NGHTTP2_HD_INFLATE_EMIT) {
                const std::string name(reinterpret_cast<const char*>(nv.name), nv.namelen);
                if (name == ":status") streams[id].status = std::stol(std::string(reinterpret_cast<const char*>(nv.value), nv.valuelen));
            }
            if (flags & NGHTTP2_HD_INFLATE_FINAL) {
                nghttp2_hd_inflate_end_headers(inflater_);
                return;
            }
            if (used == 0 && left == 0) return;
        }
    }

    int fd_;
    std::string in_;
    bool closed_ = false;
    nghttp2_hd_inflater* inflater_ = nullptr;
};

// A 64 KiB log: four such replies are more than the test budget below.
const RouteHandlers& test_handlers() {
    static const RouteHandlers handlers{
        .ping_text = std::string(64, 'a'),
        .start = [](const StartParams&, const std::optional<PeerAddress>&, const SocketOwner&) { return std::string(); },
        .stop = [](const std::optional<PeerAddress>&, const SocketOwner&) { return std::string(); },
        .logs = [] { return std::make_shared<const std::string>(64 * 1024, 'l'); },
    };
    return handlers;
}

constexpr net::Http2Limits TEST_LIMITS{300ms, 300ms, 500ms, 128 * 1024};

// One connection served by the real connection code on its own thread.
class H2BoundsTest : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        net::Socket socket(context_);
        boost::system::error_code ec;
        socket.assign(net::tcp::v4(), fds[0], ec);
        ASSERT_FALSE(ec);
        peer_fd_ = fds[1];
        serve_connection(std::move(socket), test_handlers(), work_, {}, TEST_LIMITS);
        thread_ = std::thread([this] { context_.run(); });
        peer_ = std::make_unique<RawPeer>(peer_fd_);
    }

    void TearDown() override {
        ::shutdown(peer_fd_, SHUT_RDWR);
        thread_.join();  // the session ends by itself once the peer is gone
        peer_.reset();
        ::close(peer_fd_);
    }

    // Preface and SETTINGS (with the given initial window), then the ACK of the service's
    // SETTINGS, which puts its windows in force.
    void open(std::uint32_t initial_window = 65535) {
        peer_->send(std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") +
                    frame(SETTINGS, 0, 0, std::string("\x00\x04", 2) + u32(initial_window)));
        ASSERT_TRUE(peer_->read_until([&] { return peer_->settings; }));
        peer_->send(frame(SETTINGS, 1, 0, ""));
    }

    net::asio::io_context context_;
    // Declared after the context, so its threads are joined before the context goes.
    net::BlockingWork work_{net::BlockingWorkLimits{1, 16, 16}};
    std::thread thread_;
    int peer_fd_ = -1;
    std::unique_ptr<RawPeer> peer_;
};

TEST_F(H2BoundsTest, HalfOpenStreamIsResetAndTheIdleConnectionThenClosed) {
    open();
    // Answered at once (405), but the client never ends its side of the stream.
    peer_->send(frame(HEADERS, END_HEADERS, 1, request_block("POST", "/ping")));
    ASSERT_TRUE(peer_->read_until([&] { return peer_->streams[1].reset != ~0u; }));
    EXPECT_EQ(peer_->streams[1].status, 405);
    EXPECT_EQ(peer_->streams[1].reset, static_cast<std::uint32_t>(NGHTTP2_CANCEL));
    EXPECT_TRUE(peer_->read_until([&] { return peer_->closed(); }) || peer_->closed());
    EXPECT_TRUE(peer_->goaway);
}

// A stop whose client never ends its side: its work waits for the end of the request, so the
// request deadline must still end the stream (no reply: the stop never ran).
TEST_F(H2BoundsTest, StopThatNeverEndsIsResetAtItsDeadline) {
    open();
    peer_->send(frame(HEADERS, END_HEADERS, 1, request_block("POST", "/stop")));
    ASSERT_TRUE(peer_->read_until([&] { return peer_->streams[1].reset != ~0u; }));
    EXPECT_EQ(peer_->streams[1].reset, static_cast<std::uint32_t>(NGHTTP2_CANCEL));
    EXPECT_EQ(peer_->streams[1].status, 0);
}

TEST_F(H2BoundsTest, StartBodyThatStallsIsResetAtItsDeadline) {
    open();
    peer_->send(frame(HEADERS, END_HEADERS, 1, request_block("POST", "/start")) + frame(DATA, 0, 1, "{\"pa"));
    const auto sent = clock_type::now();
    ASSERT_TRUE(peer_->read_until([&] { return peer_->streams[1].reset != ~0u; }));
    EXPECT_EQ(peer_->streams[1].reset, static_cast<std::uint32_t>(NGHTTP2_CANCEL));
    EXPECT_EQ(peer_->streams[1].status, 0) << "no reply, as when an HTTP/1.x body times out";
    EXPECT_GE(clock_type::now() - sent, 250ms);
    // The connection itself goes on.
    peer_->send(frame(HEADERS, END_HEADERS | END_STREAM, 3, request_block("GET", "/ping")));
    ASSERT_TRUE(peer_->read_until([&] { return peer_->streams[3].ended; }));
    EXPECT_EQ(peer_->streams[3].status, 200);
}

// One start body arrives whole at a time; the others stop at their window until its turn,
// and a stream the client resets hands its turn on at once.
TEST_F(H2BoundsTest, OneStartBodyAtATimeAndResetStreamsHandTheirTurnOn) {
    open();
    const std::string half_window(8 * 1024, ' ');
    peer_->send(frame(HEADERS, END_HEADERS, 1, request_block("POST", "/start")) + frame(DATA, 0, 1, half_window) +
                frame(HEADERS, END_HEADERS, 3, request_block("POST", "/start")) + frame(DATA, 0, 3, half_window));
    ASSERT_TRUE(peer_->read_until([&] { return peer_->streams[1].window_updates > 0; }));
    peer_->read_for(100ms);
    EXPECT_EQ(peer_->streams[3].window_updates, 0u) << "a waiting body got more window";

    peer_->send(frame(RST_STREAM, 0, 1, u32(NGHTTP2_CANCEL)));
    ASSERT_TRUE(peer_->read_until([&] { return peer_->streams[3].window_updates > 0; }))
        << "the reset stream's turn was not handed on";
    peer_->send(frame(DATA, END_STREAM, 3, "{}"));
    ASSERT_TRUE(peer_->read_until([&] { return peer_->streams[3].ended; }));
    EXPECT_EQ(peer_->streams[3].status, 400);  // spaces and {} lack "path"
}

// A client that opens its window to nobody: the replies it has not taken are bounded by the
// budget, and each is reset at its deadline, which lets the next stream in.
TEST_F(H2BoundsTest, RepliesTheClientDoesNotTakeAreBoundedAndResetAtTheirDeadline) {
    open(0);
    std::string requests;
    for (std::uint32_t id = 1; id <= 11; id += 2) {
        requests += frame(HEADERS, END_HEADERS | END_STREAM, id, request_block("GET", "/logs"));
    }
    peer_->send(requests);
    peer_->read_for(150ms);
    int answered = 0;
    for (std::uint32_t id = 1; id <= 11; id += 2) answered += peer_->streams[id].status == 200;
    // 64 KiB each, 128 KiB of budget: the third would pass it.
    EXPECT_EQ(answered, 2);

    ASSERT_TRUE(peer_->read_until(
        [&] {
            for (std::uint32_t id = 1; id <= 11; id += 2) {
                if (peer_->streams[id].reset == ~0u) return false;
            }
            return true;
        },
        5s));
    for (std::uint32_t id = 1; id <= 11; id += 2) {
        EXPECT_EQ(peer_->streams[id].status, 200) << id;
        EXPECT_EQ(peer_->streams[id].reset, static_cast<std::uint32_t>(NGHTTP2_CANCEL)) << id;
    }
}

// A client that stops reading altogether: once the socket is full, the write that cannot end
// closes the connection (stream resets could not even be sent).
TEST_F(H2BoundsTest, ClientThatStopsReadingIsClosedWhenAWriteCannotEnd) {
    open(1024 * 1024);
    std::string requests = frame(WINDOW_UPDATE, 0, 0, u32(1024 * 1024));
    for (std::uint32_t id = 1; id <= 39; id += 2) {
        requests += frame(HEADERS, END_HEADERS | END_STREAM, id, request_block("GET", "/logs"));
    }
    peer_->send(requests);
    // 20 replies of 64 KiB are more than the socket holds; this side reads nothing more.
    pollfd p{peer_fd_, POLLRDHUP, 0};
    const auto deadline = clock_type::now() + 3s;
    while (clock_type::now() < deadline && !(p.revents & (POLLHUP | POLLRDHUP))) ::poll(&p, 1, 100);
    EXPECT_TRUE(p.revents & (POLLHUP | POLLRDHUP)) << "the service still holds the connection";
}

struct HeaderListCase {
    std::size_t filler_bytes;
    long status;
};

class H2HeaderListTest : public H2BoundsTest, public ::testing::WithParamInterface<HeaderListCase> {};

// The announced 64 KiB counts name, value and 32 per field: fields of 1 000 bytes each.
TEST_P(H2HeaderListTest, HeaderListOverTheAnnouncedSizeIsAnswered431) {
    open();
    std::string extra;
    for (std::size_t i = 0; i * 1000 < GetParam().filler_bytes; ++i) {
        extra += field("x-filler-" + std::to_string(1000 + i), std::string(1000 - 13 - 32, 'v'));
    }
    const std::string block = request_block("GET", "/ping", extra);
    // Frames of at most 16 KiB: HEADERS, then CONTINUATION.
    std::string frames;
    for (std::size_t at = 0; at < block.size(); at += 16384) {
        const bool last = at + 16384 >= block.size();
        frames += frame(at == 0 ? HEADERS : CONTINUATION, (at == 0 ? END_STREAM : 0) | (last ? END_HEADERS : 0), 1,
                        std::string_view(block).substr(at, 16384));
    }
    peer_->send(frames);
    ASSERT_TRUE(peer_->read_until([&] { return peer_->streams[1].ended; }));
    EXPECT_EQ(peer_->streams[1].status, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Sizes, H2HeaderListTest,
                         ::testing::Values(HeaderListCase{60 * 1000, 200}, HeaderListCase{70 * 1000, 431},
                                           HeaderListCase{120 * 1000, 431}));

struct StreamIdCase {
    const char* name;
    std::vector<std::uint32_t> ids;
    bool goaway;
};

class H2StreamIdTest : public H2BoundsTest, public ::testing::WithParamInterface<StreamIdCase> {};

TEST_P(H2StreamIdTest, NewStreamOnAnIdTheClientSkippedEndsTheConnection) {
    open();
    for (std::uint32_t id : GetParam().ids) {
        peer_->send(frame(HEADERS, END_HEADERS | END_STREAM, id, request_block("GET", "/ping")));
        peer_->read_until([&] { return peer_->streams[id].ended || peer_->goaway; }, 1s);
    }
    EXPECT_EQ(peer_->goaway, GetParam().goaway);
    if (GetParam().goaway) {
        EXPECT_EQ(peer_->goaway_code, static_cast<std::uint32_t>(NGHTTP2_PROTOCOL_ERROR));
        EXPECT_TRUE(peer_->read_until([&] { return peer_->closed(); }) || peer_->closed());
    }
}

INSTANTIATE_TEST_SUITE_P(Ids, H2StreamIdTest,
                         ::testing::Values(StreamIdCase{"in_order", {1, 3, 5}, false},
                                           StreamIdCase{"gaps_only_upwards", {1, 7, 9}, false},
                                           StreamIdCase{"back_into_a_gap", {1, 7, 3}, true},
                                           StreamIdCase{"below_the_first", {5, 1}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::hub
