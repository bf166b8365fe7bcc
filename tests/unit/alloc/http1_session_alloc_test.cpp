// A keep-alive HTTP/1.1 connection costs the service's I/O thread no allocation per request
// once it has served its first few: the read buffer, parser, reply head and Asio's operation
// memory are all reused. Counted on that thread only (the client's allocations do not count).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include <boost/asio.hpp>

#include "alloc_counter.hpp"
#include "service/hub/control/net/serve_hub.hpp"

namespace orvane::hub {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Serves a single connection from one I/O thread. The accept is not armed again after it
// completes, so the test makes a new server for each case.
class InProcessServer {
public:
    InProcessServer() {
        acceptor_.open(tcp::v4());
        // Port 0 lets the system pick a free port; endpoint() reads the chosen one back for the
        // client to connect to.
        acceptor_.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
        acceptor_.listen();
        acceptor_.async_accept([this](boost::system::error_code ec, net::Socket socket) {
            if (!ec) serve_connection(std::move(socket), handlers_, work_);
        });
        thread_ = std::thread([this] {
            // The counting flag is thread-local, so this object must be made inside the thread's
            // function. It outlives run(), so every handler run there is counted.
            const testing_support::CountingThisThread counting;
            io_.run();
        });
    }

    ~InProcessServer() {
        guard_.reset();
        // Without stop(), a read still pending on the open connection could keep run() from
        // returning and the join would hang.
        io_.stop();
        thread_.join();
        work_.join();
    }

    tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }

private:
    const RouteHandlers handlers_{
        .ping_text = std::string(64, 'a'),
        .start = [](const StartParams&, const std::optional<PeerAddress>&, const SocketOwner&) { return std::string(); },
        .stop = [](const std::optional<PeerAddress>&, const SocketOwner&) { return std::string(); },
        .logs = [] { return std::make_shared<const std::string>(); },
    };
    net::BlockingWork work_{{1, 1, 1}};
    // Members are destroyed in reverse order, so the context declared here outlives the guard and
    // the acceptor that refer to it.
    asio::io_context io_{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard_{asio::make_work_guard(io_)};
    net::Acceptor acceptor_{io_};
    std::thread thread_;
};

// Sends `request` and reads until a reply with this many body bytes is complete.
void exchange(tcp::socket& client, const std::string& request, std::size_t body_size) {
    asio::write(client, asio::buffer(request));
    std::string reply;
    char chunk[1024];
    for (;;) {
        const std::size_t n = client.read_some(asio::buffer(chunk));
        reply.append(chunk, n);
        const std::size_t head_end = reply.find("\r\n\r\n");
        // The 4 is the blank line's own length: with the head's end found at 100 and a 64-byte
        // body, 168 bytes are needed. A closed connection makes read_some throw, which fails the
        // test.
        if (head_end != std::string::npos && reply.size() >= head_end + 4 + body_size) break;
    }
}

TEST(Http1SessionAllocations, none_per_request_on_a_kept_connection) {
    struct Case {
        const char* name;
        std::string request;
        std::size_t reply_body;
    };
    // The ping body is the 64 letters of ping_text. A size set too large would leave exchange()
    // waiting for bytes that never come; one too small could leave bytes over for the next reply.
    const Case cases[] = {
        {"ping", "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: bench/1.0\r\nAccept: */*\r\n\r\n", 64},
        {"HEAD, refused", "HEAD /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 0},
        {"not found", "GET /nothing?x=1 HTTP/1.1\r\nHost: localhost\r\n\r\n", 0},
        {"wrong method", "DELETE /ping HTTP/1.1\r\nHost: localhost\r\n\r\n", 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InProcessServer server;
        asio::io_context client_io;
        tcp::socket client(client_io);
        client.connect(server.endpoint());
        for (int warm = 0; warm < 5; ++warm) exchange(client, c.request, c.reply_body);
        // Read after the warm-up, so what the first five exchanges allocate is left out and one
        // allocation in the next 200 fails the case.
        const std::size_t before = testing_support::counted_allocations();
        for (int i = 0; i < 200; ++i) exchange(client, c.request, c.reply_body);
        EXPECT_EQ(testing_support::counted_allocations() - before, 0u);
    }
}

}  // namespace
}  // namespace orvane::hub
