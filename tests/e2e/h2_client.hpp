// A small cleartext HTTP/2 client (prior knowledge) over one blocking socket, for what
// libcurl cannot do here: several requests on one connection, in turn or all at once, and
// frames a well-behaved client would not send (resets, floods).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http_client.hpp"

struct nghttp2_session;

namespace orvane::e2e {

// What came back on one stream.
struct H2Reply {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // without :status
    std::string body;
    bool closed = false;          // the stream ended (normally or by a reset)
    std::uint32_t reset_code = 0; // the RST_STREAM / GOAWAY code when it did not end normally
};

class H2Connection {
public:
    // Connects to 127.0.0.1:47890 and sends the preface and our SETTINGS.
    H2Connection();
    ~H2Connection();
    H2Connection(const H2Connection&) = delete;
    H2Connection& operator=(const H2Connection&) = delete;

    bool connected() const { return fd_ >= 0 && session_ != nullptr; }

    // Queues a request; returns its stream id (negative when nghttp2 refused it). The host
    // header becomes :authority; "127.0.0.1:47890" unless the request names one.
    std::int32_t submit(const Request& request);

    // Queues RST_STREAM for a stream.
    void reset(std::int32_t stream_id);

    // Exchanges frames until every submitted stream has closed, the peer closed the
    // connection, or `limit` passed. True when every stream closed.
    bool run(std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Sends frames nghttp2 has queued without waiting for replies.
    bool flush();

    // Writes bytes straight to the socket, around nghttp2 (for malformed or flooding frames).
    bool send_raw(std::string_view bytes);

    // Whether the peer closed the connection (or sent GOAWAY).
    bool peer_closed() const { return peer_closed_; }
    bool goaway_received() const { return goaway_; }

    const H2Reply& reply(std::int32_t stream_id) { return replies_[stream_id]; }

private:
    bool pump_once(int timeout_ms);

    int fd_ = -1;
    nghttp2_session* session_ = nullptr;
    std::map<std::int32_t, H2Reply> replies_;
    std::vector<std::unique_ptr<std::string>> bodies_;  // request bodies, alive until sent
    bool peer_closed_ = false;
    bool goaway_ = false;

    friend struct H2Callbacks;
};

// One HTTP/2 frame: a 9-byte header and the payload.
std::string h2_frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream_id, std::string_view payload);

}  // namespace orvane::e2e
