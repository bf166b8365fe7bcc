/*
 * Serves one HTTP/2 connection, with nghttp2 as an in-memory protocol engine between socket reads
 * and writes. Received bytes go into nghttp2_session_mem_recv, whose callbacks collect each
 * request in a Stream, pass it to the dispatch and submit the reply. Callbacks only queue frames,
 * so whoever feeds nghttp2 must call do_write afterwards to send them. Blocking work leaves
 * through submit_work and comes back by stream id, as the stream may be gone by then. To end the
 * connection, fail() first sends what is queued, while close() ends it at once.
 */
#include "http2_session.hpp"

#include <nghttp2/nghttp2.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "http_date.hpp"
#include "limits.hpp"
#include "request_dispatch.hpp"
#include "route_work.hpp"

namespace orvane::hub::net {

namespace {

// What one stream has told us so far, and the reply it is owed.
struct Stream {
    std::string method;
    std::string path;
    // Optional, so that head() can tell a header that was absent from one sent empty.
    std::optional<std::string> authority;
    std::optional<std::string> host;
    std::optional<std::string> content_type;
    bool multiple_hosts = false;
    bool has_origin = false;

    std::optional<NeedsBody> pending;  // set while the start route waits for the body
    std::string body;
    bool body_too_large = false;
    bool answered = false;  // a reply has been submitted (or is being made)

    bool ended = false;                  // the client's side of the stream has ended
    std::optional<Accepted> deferred;    // blocking work accepted before the request ended
    std::shared_ptr<WorkTicket> ticket;  // set while the handler's work is queued or running

    std::string reply_body;
    std::shared_ptr<const std::string> reply_shared_body;  // when set, the body instead
    // Offset into reply_text() of the next byte to send; it carries the position from one
    // read_reply_body call to the next.
    std::size_t reply_sent = 0;

    std::string_view reply_text() const {
        return reply_shared_body ? std::string_view(*reply_shared_body) : std::string_view(reply_body);
    }

    RequestHead head() const {
        RequestHead h;
        h.method = method;
        h.target = path;
        h.content_type = content_type;
        // The :authority pseudo-header wins over a host header. When both came they must match
        // byte for byte: "a:80" with "a" sets multiple_hosts, as does a repeated host header noted
        // by on_header.
        if (authority) h.host = *authority;
        else if (host) h.host = *host;
        h.multiple_hosts = multiple_hosts || (authority && host && *authority != *host);
        h.has_origin = has_origin;
        return h;
    }
};

// Each pending read, write, timer wait and work callback holds a shared_ptr to the session, so it
// lives until the last of them has finished. The handlers and the work queue are held by reference
// and must outlive it.
class Http2Session : public std::enable_shared_from_this<Http2Session> {
public:
    Http2Session(tcp::socket socket, const RouteHandlers& handlers, BlockingWork& work)
        : socket_(std::move(socket)), idle_timer_(socket_.get_executor()), handlers_(handlers), work_(work) {}

    // session_ is still null when init_session failed before creating it.
    ~Http2Session() {
        if (session_ != nullptr) nghttp2_session_del(session_);
    }

    // The bytes in already_read have left the socket, so nghttp2 must get them before the first
    // do_read; otherwise it would miss the start of the client's stream.
    void start(beast::flat_buffer already_read) {
        if (!init_session()) return close();
        const auto data = already_read.data();
        if (nghttp2_session_mem_recv(session_, static_cast<const uint8_t*>(data.data()), data.size()) < 0) {
            return fail();
        }
        last_activity_ = std::chrono::steady_clock::now();
        do_idle_check();
        // Sends the SETTINGS frame queued by init_session, along with replies to requests that
        // were already in the first bytes.
        do_write();
        do_read();
    }

private:
    bool init_session() {
        // nghttp2 copies the callbacks and the options when it creates the session, so both are
        // freed here on success as well as on failure.
        nghttp2_session_callbacks* callbacks = nullptr;
        if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
        nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &on_begin_headers);
        nghttp2_session_callbacks_set_on_header_callback(callbacks, &on_header);
        nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &on_frame_recv);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &on_data_chunk_recv);
        nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &on_stream_close);

        nghttp2_option* option = nullptr;
        if (nghttp2_option_new(&option) != 0) {
            nghttp2_session_callbacks_del(callbacks);
            return false;
        }
        nghttp2_option_set_max_settings(option, 32);
        // The raw this comes back to each callback as its user argument. It stays valid because
        // the session is deleted only in this object's destructor.
        const int rv = nghttp2_session_server_new2(&session_, callbacks, this, option);
        nghttp2_option_del(option);
        nghttp2_session_callbacks_del(callbacks);
        if (rv != 0) return false;

        const nghttp2_settings_entry settings[] = {
            {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, H2_MAX_CONCURRENT_STREAMS},
            {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, H2_INITIAL_WINDOW},
            {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, H2_MAX_HEADER_LIST},
        };
        return nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) == 0;
    }

    // ---- socket side -------------------------------------------------------------------

    void do_read() {
        // One read is outstanding at a time: the next starts only after on_read has consumed
        // read_buffer_, so the buffer can be reused.
        socket_.async_read_some(asio::buffer(read_buffer_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            self->on_read(ec, n);
        });
    }

    void on_read(beast::error_code ec, std::size_t n) {
        if (ec) return close();
        // Bytes of whatever frame type count as activity, not just requests.
        last_activity_ = std::chrono::steady_clock::now();
        if (nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(read_buffer_.data()), n) < 0) {
            return fail();
        }
        // Flushes what the callbacks queued while nghttp2 parsed the input, such as replies and
        // acknowledgements.
        do_write();
        // nghttp2 is finished in both directions. If a write is still under way, closing now would
        // cut it off, so its completion handler closes through do_write instead.
        if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_) && !writing_) {
            return close();
        }
        do_read();
    }

    void do_write() {
        // Only one write runs at a time, since write_buffer_ must not change until it completes. A
        // call made meanwhile loses nothing: the completion handler calls do_write again and picks
        // up the newly queued frames.
        if (writing_ || closed_) return;
        write_buffer_.clear();
        for (;;) {
            const uint8_t* data = nullptr;
            const ssize_t n = nghttp2_session_mem_send(session_, &data);
            if (n < 0) return close();
            if (n == 0) break;
            // The memory nghttp2 returns is valid only until its next send call, so each piece is
            // copied.
            write_buffer_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
            // The limit is tested after appending, so a batch can exceed it: 65,000 bytes followed
            // by a 16,393-byte frame gives 81,393. The rest goes out after this write.
            if (write_buffer_.size() >= 64 * 1024) break;
        }
        if (write_buffer_.empty()) {
            // Nothing is left to send, so a connection marked by fail() has delivered its last
            // frames and can close.
            if (closing_ || (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_))) close();
            return;
        }
        writing_ = true;
        asio::async_write(socket_, asio::buffer(write_buffer_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            // Cleared first, or the do_write below would return at once and the connection would
            // stop sending.
            self->writing_ = false;
            if (ec) return self->close();
            self->do_write();
        });
    }

    // A connection error: nghttp2 has queued GOAWAY; send it, then close.
    void fail() {
        // If a write is in progress, do_write returns immediately; the flag then makes the
        // completion handler close once the queue is empty.
        closing_ = true;
        do_write();
    }

    void close() {
        // May be called repeatedly. Closing the socket makes pending operations fail, and their
        // handlers call close() again, which ends here.
        if (closed_) return;
        closed_ = true;
        // Work not yet begun for this connection's streams is dropped: nobody would read its reply.
        for (auto& [id, stream] : streams_)
            if (stream->ticket) stream->ticket->cancel();
        beast::error_code ignored;
        idle_timer_.cancel();
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    void do_idle_check() {
        // The timer is not moved on each read; it only checks once per IDLE_TIMEOUT. A connection
        // last active at 0.1 of a period passes the check at 1 (0.9 idle) and is ended at 2, so an
        // idle one lasts between one and two periods.
        idle_timer_.expires_after(IDLE_TIMEOUT);
        idle_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (ec || self->closed_) return;
            const bool idle = std::chrono::steady_clock::now() - self->last_activity_ >= IDLE_TIMEOUT;
            // A connection with an open stream is kept however long it is silent, because a
            // handler may still be working on its reply.
            if (idle && self->streams_.empty()) {
                nghttp2_session_terminate_session(self->session_, NGHTTP2_NO_ERROR);
                self->fail();
                return;
            }
            self->do_idle_check();
        });
    }

    // ---- requests ----------------------------------------------------------------------

    Stream* find_stream(int32_t id) {
        // Null once on_stream_close has erased the stream, so code that runs later must look the
        // id up again instead of keeping a Stream pointer.
        auto it = streams_.find(id);
        return it == streams_.end() ? nullptr : it->second.get();
    }

    void on_request_head(int32_t id, Stream& stream) {
        // Runs when the header block is complete, possibly before the body. The dispatch either
        // accepts the request, answers it at once, or asks for the body, which then waits in
        // pending for on_request_end.
        const RequestHead head = stream.head();
        HeadOutcome outcome = dispatch_head(head);
        if (auto* accepted = std::get_if<Accepted>(&outcome)) return run(id, stream, std::move(*accepted));
        if (auto* reply = std::get_if<Reply>(&outcome)) return respond(id, stream, std::move(*reply));
        stream.pending = std::move(std::get<NeedsBody>(outcome));
    }

    void on_request_end(int32_t id, Stream& stream) {
        stream.ended = true;
        // Must come before the answered test below: run() has already set answered for deferred
        // work, which would otherwise never be submitted.
        if (stream.deferred) {
            Accepted accepted = std::move(*stream.deferred);
            stream.deferred.reset();
            return submit_work(id, stream, std::move(accepted));
        }
        // Nothing to do when the route did not ask for a body, or when on_body_too_large has
        // already replied.
        if (!stream.pending || stream.answered) return;
        BodyOutcome outcome = route_body(stream.head(), *stream.pending, BodyResult(std::string_view(stream.body)));
        stream.pending.reset();
        if (auto* accepted = std::get_if<Accepted>(&outcome)) return run(id, stream, std::move(*accepted));
        respond(id, stream, std::get<Reply>(std::move(outcome)));
    }

    void on_body_too_large(int32_t id, Stream& stream) {
        BodyOutcome outcome = route_body(stream.head(), *stream.pending, BodyResult(unexpected{std::string("body too large")}));
        // With pending empty and answered set by respond, later chunks are dropped and
        // on_request_end does nothing more. The body's memory is given up now rather than when the
        // stream closes.
        stream.pending.reset();
        stream.body.clear();
        stream.body.shrink_to_fit();
        respond(id, stream, std::get<Reply>(std::move(outcome)));
    }

    // Handlers that may block run on another worker, so the other streams of this
    // connection go on meanwhile; the reply comes back to the connection's thread. A stream
    // reset or closed before its work has begun drops the work (on_stream_close, close()).
    void run(int32_t id, Stream& stream, Accepted accepted) {
        // Set before any reply exists, so that body bytes arriving while the work waits or runs
        // are not collected.
        stream.answered = true;
        // A route without a lane runs right here on the connection's thread, inside the nghttp2
        // callback.
        if (!work_lane(accepted.route)) return respond(id, stream, run_accepted(accepted, handlers_));
        // Work that acts runs once the request has ended (a stop's ignored body included): a
        // reply that overtook the rest of the request would leave some clients still sending,
        // and a client that resets the stream instead has cancelled nothing yet.
        if (!stream.ended) {
            // on_request_end submits it. If the stream closes first, the work is destroyed with
            // the Stream and never starts.
            stream.deferred = std::move(accepted);
            return;
        }
        submit_work(id, stream, std::move(accepted));
    }

    void submit_work(int32_t id, Stream& stream, Accepted accepted) {
        // The route must have a lane, which run() has checked; dereferencing an empty optional is
        // undefined. The lane is read before accepted is moved from.
        const WorkLane lane = *work_lane(accepted.route);
        stream.ticket = submit_route_work(work_, lane, std::move(accepted), handlers_, socket_.get_executor(),
                                          [self = shared_from_this(), id](Reply reply) {
                                              // The stream may have closed while the work ran; its
                                              // reply is then dropped.
                                              if (Stream* s = self->find_stream(id)) {
                                                  s->ticket.reset();
                                                  self->respond(id, *s, std::move(reply));
                                                  // This runs outside the nghttp2 callbacks, so no
                                                  // caller will flush the reply afterwards.
                                                  self->do_write();
                                              }
                                          });
        // No ticket means the work was not taken, so the client is told at once instead of waiting
        // for a reply that would not come.
        if (!stream.ticket) respond(id, stream, overloaded_reply(lane));
    }

    void respond(int32_t id, Stream& stream, Reply reply) {
        if (closed_) return;
        stream.answered = true;
        // Enough for a 64-bit size, which has at most 20 digits.
        char length[24];
        const auto [end, ec] = std::to_chars(length, length + sizeof length, reply.body_text().size());
        const std::size_t length_size = static_cast<std::size_t>(end - length);
        // The status must have exactly three digits, as the view passed to add() below takes three
        // characters.
        char status[4];
        std::to_chars(status, status + sizeof status, reply.status);
        const std::string_view date = current_http_date();

        std::array<nghttp2_nv, 4> nva{};
        std::size_t count = 0;
        auto add = [&](std::string_view name, std::string_view value) {
            nva[count++] = nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                                      reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(),
                                      value.size(), NGHTTP2_NV_FLAG_NONE};
        };
        // HTTP/2 requires pseudo-headers before regular ones, so :status is added first.
        add(":status", std::string_view(status, 3));
        if (!reply.content_type.empty()) add("content-type", reply.content_type);
        add("content-length", std::string_view(length, length_size));
        add("date", date);

        // Decided before the body is moved out of reply. Without a provider the stream ends with
        // the headers, so a HEAD reply still states the full content-length but sends no data.
        const bool with_body = !reply.body_text().empty() && stream.method != "HEAD";
        stream.reply_body = std::move(reply.body);
        stream.reply_shared_body = std::move(reply.shared_body);
        stream.reply_sent = 0;
        nghttp2_data_provider provider{};
        provider.read_callback = &read_reply_body;
        // nghttp2 copies the header values during the call. Sending is left to the caller:
        // nghttp2 must not be asked to send from inside its own callbacks.
        nghttp2_submit_response(session_, id, nva.data(), count, with_body ? &provider : nullptr);
    }

    static ssize_t read_reply_body(nghttp2_session* session, int32_t id, uint8_t* buf, size_t length,
                                   uint32_t* flags, nghttp2_data_source*, void* user) {
        // nghttp2 calls this during do_write to fill one DATA frame. For a 40,000-byte body and a
        // length of 16,384, the calls return 16,384, 16,384 and 7,232 bytes, the last with the EOF
        // flag.
        auto* self = static_cast<Http2Session*>(user);
        Stream* stream = self->find_stream(id);
        // This error code resets only the one stream; the connection goes on.
        if (stream == nullptr) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        (void)session;
        const std::string_view body = stream->reply_text();
        const std::size_t left = body.size() - stream->reply_sent;
        const std::size_t n = std::min(left, length);
        std::memcpy(buf, body.data() + stream->reply_sent, n);
        stream->reply_sent += n;
        if (stream->reply_sent == body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(n);
    }

    // ---- nghttp2 callbacks -------------------------------------------------------------

    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        auto* self = static_cast<Http2Session*>(user);
        // Trailers arrive as HEADERS of another category and must not create a second Stream.
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
        self->streams_.emplace(frame->hd.stream_id, std::make_unique<Stream>());
        return 0;
    }

    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                         const uint8_t* value, size_t valuelen, uint8_t, void* user) {
        auto* self = static_cast<Http2Session*>(user);
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
        Stream* stream = self->find_stream(frame->hd.stream_id);
        if (stream == nullptr) return 0;
        const std::string_view n(reinterpret_cast<const char*>(name), namelen);
        const std::string_view v(reinterpret_cast<const char*>(value), valuelen);
        // nghttp2 has already checked that names are lower case and pseudo-headers come first.
        if (n == ":method") stream->method = v;
        else if (n == ":path") stream->path = v;
        else if (n == ":authority") stream->authority = std::string(v);
        else if (n == "content-type") { if (!stream->content_type) stream->content_type = std::string(v); }
        else if (n == "host") {
            // A repeated host counts as multiple even when the values are equal; the first value
            // is kept.
            if (stream->host) stream->multiple_hosts = true;
            else stream->host = std::string(v);
        } else if (n == "origin") stream->has_origin = true;
        return 0;
    }

    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        auto* self = static_cast<Http2Session*>(user);
        const int32_t id = frame->hd.stream_id;
        // The flag bit tested below means END_STREAM only on these two types; on SETTINGS and PING
        // the same bit is ACK.
        if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
        Stream* stream = self->find_stream(id);
        if (stream == nullptr) return 0;
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
            self->on_request_head(id, *stream);
            stream = self->find_stream(id);
            if (stream == nullptr) return 0;
        }
        // The end can come with the request's own HEADERS, with DATA or with trailers. In the
        // first case on_request_head has just run, so a request without a body is finished in this
        // one call.
        if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) self->on_request_end(id, *stream);
        return 0;
    }

    static int on_data_chunk_recv(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t len, void* user) {
        auto* self = static_cast<Http2Session*>(user);
        Stream* stream = self->find_stream(id);
        // Bodies of routes that do not read them, and of answered streams, are dropped as they
        // arrive. (No RST_STREAM after an early reply: some clients then discard the reply.)
        if (stream == nullptr || !stream->pending || stream->answered) return 0;
        // Tested before appending, so the held body never exceeds MAX_BODY_BYTES; one of exactly
        // that size is accepted.
        if (stream->body.size() + len > MAX_BODY_BYTES) {
            self->on_body_too_large(id, *stream);
            return 0;
        }
        stream->body.append(reinterpret_cast<const char*>(data), len);
        return 0;
    }

    static int on_stream_close(nghttp2_session*, int32_t id, uint32_t, void* user) {
        auto* self = static_cast<Http2Session*>(user);
        // Cancelled before the erase, which destroys the Stream and its ticket. Work that has
        // already begun finishes, but its callback no longer finds the id.
        if (Stream* stream = self->find_stream(id); stream != nullptr && stream->ticket) stream->ticket->cancel();
        self->streams_.erase(id);
        return 0;
    }

    // Declared before idle_timer_, which is constructed from this socket's executor.
    tcp::socket socket_;
    asio::steady_timer idle_timer_;
    const RouteHandlers& handlers_;
    BlockingWork& work_;
    nghttp2_session* session_ = nullptr;
    std::map<int32_t, std::unique_ptr<Stream>> streams_;
    std::array<char, 16 * 1024> read_buffer_;
    // Holds the bytes of the write in progress; do_write refills it only when writing_ is false.
    std::string write_buffer_;
    bool writing_ = false;
    bool closing_ = false;
    bool closed_ = false;
    std::chrono::steady_clock::time_point last_activity_;
};

}  // namespace

void serve_http2(tcp::socket socket, beast::flat_buffer already_read, const RouteHandlers& handlers,
                 BlockingWork& work) {
    // The session must be owned by a shared_ptr before start() runs, because start() calls
    // shared_from_this. The handlers it starts keep the session alive after this temporary pointer
    // is gone.
    std::make_shared<Http2Session>(std::move(socket), handlers, work)->start(std::move(already_read));
}

}  // namespace orvane::hub::net
