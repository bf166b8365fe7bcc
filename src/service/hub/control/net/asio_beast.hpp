// The Asio and Beast headers the network code uses, and the short names it knows them by.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <chrono>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace orvane::hub::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

// Sockets and timers typed on the io_context's own executor. The default, any_io_executor,
// is type-erased: every operation on it went through an indirect call and a copy of the
// erased executor. All network objects live on the one I/O context (serve_hub.hpp).
using Executor = asio::io_context::executor_type;
using Socket = asio::basic_stream_socket<tcp, Executor>;
using Acceptor = asio::basic_socket_acceptor<tcp, Executor>;
using Timer = asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>, Executor>;

}  // namespace orvane::hub::net
