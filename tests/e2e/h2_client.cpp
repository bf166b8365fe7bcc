/*
 * Speaks HTTP/2 to the service over one socket, with nghttp2 doing the framing. Submitting or
 * resetting a stream only queues frames in the session; they reach the socket when flush() runs,
 * which pump_once() does before it waits for input. Received bytes go back into the session, whose
 * callbacks fill one reply per stream id, and run() repeats this until each known stream has
 * closed or the time is up. Frames built by hand can be written to the same socket past the
 * session.
 */
#include "h2_client.hpp"

#include "service_process.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane::e2e {

struct H2Callbacks {
    // The pointer is the `this` given to nghttp2_session_client_new, so the connection must keep
    // its address while the session lives.
    static H2Connection& self(void* user) { return *static_cast<H2Connection*>(user); }

    // Called once per field. Trailers also come in HEADERS frames, so they land in the same list
    // as the response headers.
    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                         const uint8_t* value, size_t valuelen, uint8_t, void* user) {
        if (frame->hd.type != NGHTTP2_HEADERS) return 0;
        H2Reply& r = self(user).replies_[frame->hd.stream_id];
        const std::string n(reinterpret_cast<const char*>(name), namelen);
        const std::string v(reinterpret_cast<const char*>(value), valuelen);
        if (n == ":status") r.status = std::strtol(v.c_str(), nullptr, 10);
        else r.headers.emplace_back(n, v);
        return 0;
    }

    // A body can arrive in several chunks, so each is appended.
    static int on_data(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t len, void* user) {
        self(user).replies_[id].body.append(reinterpret_cast<const char*>(data), len);
        return 0;
    }

    // Runs for streams ended by either side; a normal end leaves code 0 (NO_ERROR).
    static int on_close(nghttp2_session*, int32_t id, uint32_t code, void* user) {
        H2Reply& r = self(user).replies_[id];
        r.closed = true;
        r.reset_code = code;
        return 0;
    }

    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        if (frame->hd.type == NGHTTP2_GOAWAY) self(user).goaway_ = true;
        return 0;
    }
};

namespace {

// Consumes the body from its front: with 20000 bytes and a length of 16384, the first call gives
// 16384 and the second 3616 with EOF. An empty body gives 0 bytes and EOF at once, which still
// ends the stream.
ssize_t read_request_body(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                          nghttp2_data_source* source, void*) {
    auto* body = static_cast<std::string*>(source->ptr);
    const std::size_t n = std::min(length, body->size());
    std::memcpy(buf, body->data(), n);
    body->erase(0, n);
    if (body->empty()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
}

// Borrows both strings. Without the NO_COPY flags nghttp2 copies them during submit, so they need
// to live only until that call returns.
nghttp2_nv make_nv(const std::string& name, const std::string& value) {
    return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                      reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                      NGHTTP2_NV_FLAG_NONE};
}

}  // namespace

H2Connection::H2Connection() {
    fd_ = connect_service();
    if (fd_ < 0) return;

    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &H2Callbacks::on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &H2Callbacks::on_data);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &H2Callbacks::on_close);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &H2Callbacks::on_frame_recv);
    nghttp2_session_client_new(&session_, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    // Limits the streams the server may open, not the requests sent from here. The frame is only
    // queued until the first flush.
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 1000}};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 1);
}

H2Connection::~H2Connection() {
    if (session_ != nullptr) nghttp2_session_del(session_);
    if (fd_ >= 0) ::close(fd_);
}

// Returns the new stream id, or a negative value when nothing was queued.
std::int32_t H2Connection::submit(const Request& request) {
    if (!connected()) return -1;
    std::vector<std::pair<std::string, std::string>> fields{
        {":method", request.method}, {":scheme", "http"}, {":path", request.path}};
    std::string authority = "127.0.0.1:47890";
    std::vector<std::pair<std::string, std::string>> extra;
    for (const std::string& h : request.headers) {
        const auto colon = h.find(':');
        if (colon == std::string::npos) continue;
        std::string name = h.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = h.substr(colon + 1);
        // For a value that is empty or all spaces the search gives npos, and the erase clears it.
        value.erase(0, value.find_first_not_of(' '));
        if (name == "host") authority = value;
        else extra.emplace_back(std::move(name), std::move(value));
    }
    // HTTP/2 requires pseudo-headers before ordinary fields, so the others wait in `extra` until a
    // Host header has had its chance to replace the authority.
    fields.emplace_back(":authority", authority);
    for (auto& e : extra) fields.push_back(std::move(e));
    std::vector<nghttp2_nv> nva;
    for (const auto& [n, v] : fields) nva.push_back(make_nv(n, v));

    const bool sends_body = request.has_body || !request.body.empty();
    nghttp2_data_provider provider{};
    if (sends_body) {
        // nghttp2 reads the body during a later flush, after this call has returned. The heap copy
        // keeps its address when bodies_ grows, and the read callback can eat it without touching
        // the request.
        bodies_.push_back(std::make_unique<std::string>(request.body));
        provider.source.ptr = bodies_.back().get();
        provider.read_callback = &read_request_body;
    }
    const std::int32_t id =
        nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(), sends_body ? &provider : nullptr, nullptr);
    // Creates the entry now, so run() waits for this stream even before anything arrives on it.
    if (id > 0) replies_[id];
    return id;
}

void H2Connection::reset(std::int32_t stream_id) {
    if (connected()) nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_CANCEL);
}

// The session does not see these bytes, so its view of the connection stays unchanged.
bool H2Connection::send_raw(std::string_view bytes) { return send_all(fd_, bytes); }

// Each call to mem_send hands out the next piece, valid only until the following call; 0 means
// nothing is left to send.
bool H2Connection::flush() {
    if (!connected()) return false;
    for (;;) {
        const uint8_t* data = nullptr;
        const ssize_t n = nghttp2_session_mem_send(session_, &data);
        if (n < 0) return false;
        if (n == 0) return true;
        if (!send_raw(std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n)))) {
            return false;
        }
    }
}

// False means the loop should stop; a timeout without data is still true.
bool H2Connection::pump_once(int timeout_ms) {
    if (!flush()) {
        peer_closed_ = true;
        return false;
    }
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeout_ms);
    if (ready <= 0) return ready == 0;
    char buffer[16384];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
        peer_closed_ = true;
        return false;
    }
    if (nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(buffer), static_cast<std::size_t>(n)) < 0) {
        peer_closed_ = true;
        return false;
    }
    return true;
}

// The result depends only on the streams: true if all closed, even when the peer then hung up, and
// true at once when none was submitted.
bool H2Connection::run(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto all_closed = [&] {
        for (const auto& [id, r] : replies_) {
            if (!r.closed) return false;
        }
        return true;
    };
    while (connected() && !peer_closed_ && !all_closed()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // With 250 ms left and a silent peer, the waits are about 100, 100 and 50 ms.
        if (!pump_once(static_cast<int>(std::min<long>(left.count(), 100)))) break;
    }
    return all_closed();
}

// The 9-byte header is big-endian: a payload of 70000 bytes gives the length bytes 01 11 70. The
// mask 0x7f keeps the reserved top bit of the stream id zero. Type, flags and payload are not
// checked against each other.
std::string h2_frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream_id, std::string_view payload) {
    std::string f;
    const std::size_t n = payload.size();
    f.push_back(static_cast<char>((n >> 16) & 0xff));
    f.push_back(static_cast<char>((n >> 8) & 0xff));
    f.push_back(static_cast<char>(n & 0xff));
    f.push_back(static_cast<char>(type));
    f.push_back(static_cast<char>(flags));
    f.push_back(static_cast<char>((stream_id >> 24) & 0x7f));
    f.push_back(static_cast<char>((stream_id >> 16) & 0xff));
    f.push_back(static_cast<char>((stream_id >> 8) & 0xff));
    f.push_back(static_cast<char>(stream_id & 0xff));
    f.append(payload);
    return f;
}

}  // namespace orvane::e2e
