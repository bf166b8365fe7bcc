#include "serve_hub.hpp"

#include <algorithm>
#include <future>
#include <memory>

#include "service/hub/hub_address.hpp"
#include "service/hub/os_error.hpp"
#include "http1_session.hpp"
#include "limits.hpp"
#include "listen_socket.hpp"
#include "request_front.hpp"
#include "socket_peer.hpp"

namespace orvane::hub {

using namespace net;

namespace {

class AcceptLoop : public std::enable_shared_from_this<AcceptLoop> {
public:
    AcceptLoop(asio::io_context& runtime, Acceptor acceptor, const RouteHandlers& handlers, BlockingWork& work)
        : runtime_(runtime), acceptor_(std::move(acceptor)), local_(bound_endpoint(acceptor_)), pause_(runtime),
          handlers_(handlers), work_(work), connections_(MAX_CONNECTIONS, runtime.get_executor()) {}

    std::future<void> ended() { return ended_.get_future(); }

    void do_accept() {
        // No strand per connection: one thread runs the runtime (service/runtime.hpp), so a
        // connection's handlers never run at once, and a strand's lock and type-erased
        // dispatch cost a third of a keep-alive request's instructions.
        async_accept_one(acceptor_, runtime_.get_executor(),
                         [self = shared_from_this()](boost::system::error_code ec, Socket socket,
                                                     std::optional<tcp::endpoint> remote) {
                             self->on_accept(ec, std::move(socket), remote);
                         });
    }

private:
    void on_accept(boost::system::error_code ec, Socket socket, std::optional<tcp::endpoint> remote) {
        if (!ec) {
            // The listener is bound to one address and port, so that is every connection's
            // own end: no need to ask each accepted socket.
            std::optional<PeerAddress> peer;
            if (remote) peer = PeerAddress{peer_endpoint(*remote), peer_endpoint(local_)};
            return admit(std::move(socket), peer);
        }
        if (ec == asio::error::connection_reset || ec == asio::error::connection_aborted ||
            ec == asio::error::connection_refused) {
            return do_accept();
        }
        // Anything else, running out of descriptors above all, would fail again at once:
        // pause accepting and let connections drain.
        pause_.expires_after(ACCEPT_PAUSE);
        pause_.async_wait([self = shared_from_this()](boost::system::error_code) { self->do_accept(); });
    }

    // At the cap, the connection idle the longest is closed to make room (see MAX_CONNECTIONS
    // for why rather than refusing this one). When every open connection is too new to be
    // closed, this one waits, and no other is accepted meanwhile: the cap holds, and the
    // ones after it wait in the listen backlog.
    void admit(Socket socket, std::optional<PeerAddress> peer) {
        if (std::optional<ConnectionSlot> slot = connections_.try_admit()) {
            serve_http1(std::move(socket), peer, RequestFront(handlers_, work_), std::move(*slot), {});
            return do_accept();
        }
        waiting_ = std::make_unique<Socket>(std::move(socket));
        waiting_peer_ = peer;
        pause_.expires_after(ADMIT_RETRY);
        pause_.async_wait([self = shared_from_this()](boost::system::error_code) {
            self->admit(std::move(*self->waiting_), self->waiting_peer_);
        });
    }

    static tcp::endpoint bound_endpoint(const Acceptor& acceptor) {
        boost::system::error_code ignored;  // open_listener has read it once already
        return acceptor.local_endpoint(ignored);
    }

    asio::io_context& runtime_;
    Acceptor acceptor_;
    const tcp::endpoint local_;
    std::unique_ptr<Socket> waiting_;
    std::optional<PeerAddress> waiting_peer_;
    Timer pause_;
    const RouteHandlers& handlers_;
    BlockingWork& work_;
    ConnectionRegistry connections_;
    std::promise<void> ended_;
};

}  // namespace

void serve_connection(Socket socket, const RouteHandlers& handlers, BlockingWork& work, ConnectionSlot slot,
                      const Http2Limits& h2_limits) {
    // Every connection starts as HTTP/1.x; one that opens with the HTTP/2 preface switches.
    std::optional<PeerAddress> peer = socket_peer(socket);
    serve_http1(std::move(socket), peer, RequestFront(handlers, work), std::move(slot), h2_limits);
}

std::optional<ListenerError> serve_hub(asio::io_context& runtime, BlockingWork& work, const RouteHandlers& handlers) {
    boost::system::error_code address_ec;
    const auto address = asio::ip::make_address_v4(HUB_ADDRESS.ip, address_ec);
    const tcp::endpoint endpoint(address, HUB_ADDRESS.port);
    Acceptor acceptor(runtime);
    if (boost::system::error_code ec = open_listener(acceptor, endpoint, LISTEN_BACKLOG)) {
        return ListenerError{ec, "error binding to " + std::string(HUB_ADDRESS.ip) + ":" +
                                     std::to_string(HUB_ADDRESS.port) + ": " + os_error_text(ec.value())};
    }
    auto loop = std::make_shared<AcceptLoop>(runtime, std::move(acceptor), handlers, work);
    std::future<void> ended = loop->ended();
    // The loop and every connection it accepts belong to the runtime's one thread. The first
    // accept must start there too: a connection already waiting is accepted at once, inside
    // the call, and this thread would then admit and start serving it while the runtime's
    // thread serves others (a data race on the connection registry and the new session).
    boost::asio::post(runtime, [loop] { loop->do_accept(); });
    ended.wait();
    return std::nullopt;
}

}  // namespace orvane::hub
