// A listener on the service's address (127.0.0.1:47890) inside the test process, run by one
// thread of its own that hands every accepted connection to `serve`. For tests that drive the
// hub's sessions and routes with handlers of their own instead of a service process.
//
//   InProcessListener listener_;                 // declared before what is built on io()
//   listener_.start([this](hub::net::Socket s) { hub::serve_connection(std::move(s), ...); });
//   ...
//   listener_.stop();                            // also on destruction
#pragma once

#include <functional>
#include <thread>
#include <utility>

#include "service/hub/control/net/asio_beast.hpp"

namespace orvane::testing_support {

class InProcessListener {
public:
    using Serve = std::function<void(hub::net::Socket)>;

    InProcessListener() = default;
    InProcessListener(const InProcessListener&) = delete;
    InProcessListener& operator=(const InProcessListener&) = delete;
    ~InProcessListener() { stop(); }

    // Binds (with SO_REUSEADDR, as the service does), listens and starts the thread.
    void start(Serve serve) {
        serve_ = std::move(serve);
        const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 47890);
        acceptor_.open(endpoint.protocol());
        acceptor_.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true));
        acceptor_.bind(endpoint);
        acceptor_.listen();
        accept_next();
        thread_ = std::thread([this] { io_.run(); });
    }

    // Closes the listener on its own thread, then stops and joins that thread. Connections
    // still open are dropped with the context. Does nothing when not started.
    void stop() {
        if (!thread_.joinable()) return;
        boost::asio::post(io_, [this] {
            boost::system::error_code ignored;
            acceptor_.close(ignored);
        });
        guard_.reset();
        io_.stop();
        thread_.join();
    }

    // The context the connections run on, for posting to their thread.
    boost::asio::io_context& io() { return io_; }

private:
    void accept_next() {
        acceptor_.async_accept([this](boost::system::error_code ec, hub::net::Socket socket) {
            if (ec == boost::asio::error::operation_aborted || !acceptor_.is_open()) return;
            if (!ec) serve_(std::move(socket));
            accept_next();
        });
    }

    boost::asio::io_context io_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_{boost::asio::make_work_guard(io_)};
    hub::net::Acceptor acceptor_{io_};
    Serve serve_;
    std::thread thread_;
};

}  // namespace orvane::testing_support
