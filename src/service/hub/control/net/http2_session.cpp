#include "http2_session.hpp"

#include <nghttp2/nghttp2.h>

#include <array>
#include <cassert>
#include <charconv>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "service/hub/control/request_head_builder.hpp"
#include "connection_registry.hpp"
#include "http_date.hpp"
#include "io_thread.hpp"
#include "limits.hpp"
#include "request_front.hpp"

namespace orvane::hub::net {

namespace {

using clock = std::chrono::steady_clock;
constexpr clock::time_point NO_DEADLINE = clock::time_point::max();

// What one stream has told us so far, and the reply it is owed.
struct Stream {
    // Copies of the header fields the head is made of: nghttp2's buffers end with each callback.
    RequestHeadBuilder<std::string> request;

    std::optional<NeedsBody> pending;  // set while the start route waits for the body
    std::string body;
    bool body_too_large = false;
    bool answered = false;  // a reply has been submitted (or is being made)
    bool reset = false;     // the service has reset it; nothing more is sent on it

    std::size_t header_bytes = 0;  // the request's header list as SETTINGS_MAX_HEADER_LIST_SIZE counts it
    bool header_too_large = false;

    bool ended = false;                  // the client's side of the stream has ended
    std::optional<Accepted> deferred;    // blocking work accepted before the request ended
    std::shared_ptr<WorkTicket> ticket;  // set while the handler's work is queued or running

    std::string reply_body;
    std::shared_ptr<const std::string> reply_shared_body;  // when set, the body instead
    std::size_t reply_sent = 0;

    // When the service gives up on the stream: the end of the request while it arrives,
    // the end of the exchange once a reply is submitted, none while a handler has it.
    clock::time_point deadline = NO_DEADLINE;
    clock::time_point request_deadline = NO_DEADLINE;  // the end of the request is due by then

    std::string_view reply_text() const {
        return reply_shared_body ? std::string_view(*reply_shared_body) : std::string_view(reply_body);
    }

    // The head with the connection's peer, for the handlers that record who asked.
    RequestHead head(const std::optional<PeerAddress>& peer) const {
        RequestHead h = request.head();
        h.peer = peer;
        return h;
    }
};

class Http2Session : public std::enable_shared_from_this<Http2Session> {
public:
    Http2Session(Socket socket, std::optional<PeerAddress> peer, RequestFront front, ConnectionSlot slot,
                 const Http2Limits& limits)
        : socket_(std::move(socket)), peer_(peer), timer_(socket_.get_executor()), front_(front), slot_(std::move(slot)),
          limits_(limits) {}

    ~Http2Session() {
        assert(on_io_thread(timer_.get_executor()));  // the socket, timer and slot are that thread's
        if (session_ != nullptr) nghttp2_session_del(session_);
    }

    void start(beast::flat_buffer already_read) {
        slot_.on_evict([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->close();
        });
        if (!init_session()) return close();
        last_activity_ = clock::now();
        slot_.touch();  // the preface has come
        arm_timer(last_activity_ + limits_.idle_timeout);
        const auto data = already_read.data();
        if (nghttp2_session_mem_recv(session_, static_cast<const uint8_t*>(data.data()), data.size()) < 0) {
            return fail();
        }
        do_write();
        do_read();
    }

private:
    bool init_session() {
        nghttp2_session_callbacks* callbacks = nullptr;
        if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
        nghttp2_session_callbacks_set_on_begin_frame_callback(callbacks, &on_begin_frame);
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
        // Windows are given back by hand (see on_data_chunk_recv), so a start body that has
        // to wait stops at its window instead of piling up here.
        nghttp2_option_set_no_auto_window_update(option, 1);
        const int rv = nghttp2_session_server_new2(&session_, callbacks, this, option);
        nghttp2_option_del(option);
        nghttp2_session_callbacks_del(callbacks);
        if (rv != 0) return false;

        const nghttp2_settings_entry settings[] = {
            {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, H2_MAX_CONCURRENT_STREAMS},
            {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, H2_INITIAL_WINDOW},
            {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, H2_MAX_HEADER_LIST},
        };
        if (nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) != 0) return false;
        // The connection's window is given back as soon as bytes arrive, so a large one holds
        // nothing here; it only saves the client round trips.
        return nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0,
                                                     static_cast<int32_t>(MAX_BODY_BYTES)) == 0;
    }

    // ---- socket side -------------------------------------------------------------------

    void do_read() {
        socket_.async_read_some(asio::buffer(read_buffer_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            self->on_read(ec, n);
        });
    }

    void on_read(beast::error_code ec, std::size_t n) {
        if (ec) return close();
        last_activity_ = clock::now();
        slot_.touch();
        if (nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(read_buffer_.data()), n) < 0) {
            return fail();
        }
        do_write();
        if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_) && !writing_) {
            return close();
        }
        do_read();
    }

    void do_write() {
        if (writing_ || closed_) return;
        run_waiting();
        write_buffer_.clear();
        for (;;) {
            const uint8_t* data = nullptr;
            const ssize_t n = nghttp2_session_mem_send(session_, &data);
            if (n < 0) return close();
            if (n == 0) break;
            write_buffer_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
            if (write_buffer_.size() >= 64 * 1024) break;
        }
        if (write_buffer_.empty()) {
            if (closing_ || (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_))) close();
            return;
        }
        writing_ = true;
        write_started_ = clock::now();
        if (write_started_ + limits_.write_timeout < timer_.expiry()) arm_timer(write_started_ + limits_.write_timeout);
        asio::async_write(socket_, asio::buffer(write_buffer_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->writing_ = false;
            if (ec) return self->close();
            self->do_write();
        });
    }

    // A connection error: nghttp2 has queued GOAWAY; send it, then close.
    void fail() {
        closing_ = true;
        do_write();
    }

    // Also frees at once what the streams held. Work still on a worker holds nothing of the
    // session's: its reply, when it comes, finds the session gone or the stream closed.
    void close() {
        if (closed_) return;
        closed_ = true;
        // Work not yet begun for this connection's streams is dropped: nobody would read its reply.
        for (auto& [id, stream] : streams_)
            if (stream->ticket) stream->ticket->cancel();
        beast::error_code ignored;
        timer_.cancel();
        socket_.shutdown(Socket::shutdown_both, ignored);
        socket_.close(ignored);
        streams_.clear();
        waiting_.clear();
        body_stream_ = 0;
        reply_bytes_ = 0;
        slot_ = ConnectionSlot();
    }

    // ---- deadlines ---------------------------------------------------------------------
    // One timer per connection, set for the earliest of: a stream's deadline, the end of a
    // write the client does not take, and the idle limit. Setting a later deadline costs
    // nothing; the timer looks again when it fires.

    void arm_timer(clock::time_point when) {
        timer_.expires_at(when);
        timer_.async_wait([self = shared_from_this()](beast::error_code ec) { self->on_timer(ec); });
    }

    void set_deadline(Stream& stream, clock::time_point when) {
        stream.deadline = when;
        if (when < timer_.expiry()) arm_timer(when);
    }

    void on_timer(beast::error_code ec) {
        // Aborted: re-armed for an earlier deadline, or the connection is gone.
        if (ec == asio::error::operation_aborted || closed_) return;
        const clock::time_point now = clock::now();
        if (writing_ && now - write_started_ >= limits_.write_timeout) return close();
        if (streams_.empty() && now - last_activity_ >= limits_.idle_timeout) {
            nghttp2_session_terminate_session(session_, NGHTTP2_NO_ERROR);
            fail();
            return;
        }
        clock::time_point next = streams_.empty() ? last_activity_ + limits_.idle_timeout : now + limits_.idle_timeout;
        for (auto& [id, stream] : streams_) {
            if (stream->deadline <= now) reset_stream(id, *stream, NGHTTP2_CANCEL);
            else next = std::min(next, stream->deadline);
        }
        if (writing_) next = std::min(next, write_started_ + limits_.write_timeout);
        arm_timer(next);
        do_write();
    }

    // Resets a stream the service gives up on and frees what it held now; nghttp2 closes the
    // stream once the RST_STREAM is out.
    void reset_stream(int32_t id, Stream& stream, uint32_t code) {
        stream.reset = true;
        stream.answered = true;
        stream.deadline = NO_DEADLINE;
        release(id, stream);
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, code);
    }

    // ---- memory budget -----------------------------------------------------------------
    // One start body at a time per connection, and replies waiting to be sent up to
    // reply_budget bytes: a client cannot make one connection hold more by opening streams.

    void release(int32_t id, Stream& stream) {
        if (body_stream_ == id) {
            body_stream_ = 0;
            stream.pending.reset();
            promote_next_body();
        }
        stream.pending.reset();
        std::string().swap(stream.body);
        reply_bytes_ -= std::min(reply_bytes_, stream.reply_text().size());
        std::string().swap(stream.reply_body);
        stream.reply_shared_body.reset();
        stream.reply_sent = 0;
    }

    // The oldest start stream whose body is still arriving may now have all of it: what it
    // holds is given back to its window, and its window is given back as it arrives.
    void promote_next_body() {
        for (auto& [id, stream] : streams_) {
            if (!stream->pending || stream->answered) continue;
            return give_body_turn(id, *stream);
        }
    }

    // The whole body may come at once: its window opens to the body limit.
    void give_body_turn(int32_t id, Stream& stream) {
        body_stream_ = id;
        nghttp2_session_consume_stream(session_, id, stream.body.size());
        nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, id, static_cast<int32_t>(MAX_BODY_BYTES));
    }

    // The handler's reply would join those still waiting to be sent: past the budget, the
    // stream waits until earlier replies have drained (or been reset at their deadline).
    void admit(int32_t id, Stream& stream, Accepted accepted) {
        stream.answered = true;
        stream.deadline = NO_DEADLINE;  // the handler's time is not the client's
        if (reply_bytes_ >= limits_.reply_budget) {
            waiting_.emplace_back(id, std::move(accepted));
            return;
        }
        run(id, stream, std::move(accepted));
    }

    void run_waiting() {
        while (!waiting_.empty() && reply_bytes_ < limits_.reply_budget) {
            auto [id, accepted] = std::move(waiting_.front());
            waiting_.pop_front();
            if (Stream* stream = find_stream(id)) run(id, *stream, std::move(accepted));
        }
    }

    // ---- requests ----------------------------------------------------------------------

    Stream* find_stream(int32_t id) {
        auto it = streams_.find(id);
        return it == streams_.end() ? nullptr : it->second.get();
    }

    void on_request_head(int32_t id, Stream& stream) {
        // Answered like an HTTP/1.x head over its limit.
        if (stream.header_too_large) return respond(id, stream, Reply{431, {}, {}});
        RequestHead head = stream.head(peer_);
        head.connection = static_cast<std::intptr_t>(socket_.native_handle());
        HeadOutcome outcome = front_.head(head);
        if (auto* accepted = std::get_if<Accepted>(&outcome)) return admit(id, stream, std::move(*accepted));
        if (auto* reply = std::get_if<Reply>(&outcome)) return respond(id, stream, std::move(*reply));
        stream.pending = std::move(std::get<NeedsBody>(outcome));
        if (body_stream_ == 0) give_body_turn(id, stream);
    }

    void on_request_end(int32_t id, Stream& stream) {
        stream.ended = true;
        if (stream.deferred) {
            Accepted accepted = std::move(*stream.deferred);
            stream.deferred.reset();
            stream.deadline = NO_DEADLINE;
            return answer(id, stream, std::move(accepted));
        }
        if (!stream.pending || stream.answered) return;
        BodyOutcome outcome =
            front_.body(stream.head(peer_), *stream.pending, BodyResult(std::string_view(stream.body)));
        release(id, stream);
        if (auto* accepted = std::get_if<Accepted>(&outcome)) return admit(id, stream, std::move(*accepted));
        respond(id, stream, std::get<Reply>(std::move(outcome)));
    }

    void on_body_too_large(int32_t id, Stream& stream) {
        BodyOutcome outcome =
            front_.body(stream.head(peer_), *stream.pending, BodyResult(unexpected{std::string("body too large")}));
        release(id, stream);
        respond(id, stream, std::get<Reply>(std::move(outcome)));
    }

    // Handlers that may block run on another worker, so the other streams of this
    // connection go on meanwhile; the reply comes back to the connection's thread. A stream
    // reset or closed before its work has begun drops the work (on_stream_close, close()).
    void run(int32_t id, Stream& stream, Accepted accepted) {
        stream.answered = true;
        // Work that acts runs once the request has ended (a stop's ignored body included): a
        // reply that overtook the rest of the request would leave some clients still sending,
        // and a client that resets the stream instead has cancelled nothing yet.
        if (RequestFront::runs_on_workers(accepted) && !stream.ended) {
            // The rest of the request must still arrive in time.
            set_deadline(stream, stream.request_deadline);
            stream.deferred = std::move(accepted);
            return;
        }
        answer(id, stream, std::move(accepted));
    }

    void answer(int32_t id, Stream& stream, Accepted accepted) {
        RequestFront::Answer result = front_.answer(std::move(accepted), socket_.get_executor(), weak_from_this(),
                                                    [id](Http2Session& self, Reply reply) {
                                                        assert(on_io_thread(self.timer_.get_executor()));
                                                        if (Stream* s = self.find_stream(id)) {
                                                            s->ticket.reset();
                                                            self.respond(id, *s, std::move(reply));
                                                            self.do_write();
                                                        }
                                                    });
        if (auto* reply = std::get_if<Reply>(&result)) return respond(id, stream, std::move(*reply));
        if (std::holds_alternative<RequestFront::ClientGone>(result)) {
            // The client had gone when the request's head arrived: nothing ran. The connection
            // is closed once the frame being handled is done with its stream.
            asio::post(socket_.get_executor(), [self = shared_from_this()] { self->close(); });
            return;
        }
        stream.ticket = std::get<std::shared_ptr<WorkTicket>>(std::move(result));
    }

    void respond(int32_t id, Stream& stream, Reply reply) {
        if (closed_ || stream.reset) return;
        stream.answered = true;
        // The reply must drain, and the client end its side, within the write limit.
        set_deadline(stream, clock::now() + limits_.write_timeout);
        char length[24];
        const auto [end, ec] = std::to_chars(length, length + sizeof length, reply.body_text().size());
        const std::size_t length_size = static_cast<std::size_t>(end - length);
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
        add(":status", std::string_view(status, 3));
        if (!reply.content_type.empty()) add("content-type", reply.content_type);
        add("content-length", std::string_view(length, length_size));
        add("date", date);

        const bool with_body = !reply.body_text().empty() && stream.request.method() != "HEAD";
        if (with_body) {
            stream.reply_body = std::move(reply.body);
            stream.reply_shared_body = std::move(reply.shared_body);
            // A shared body (the log) counts too: this stream keeps that text alive until sent.
            reply_bytes_ += stream.reply_text().size();
        }
        stream.reply_sent = 0;
        nghttp2_data_provider provider{};
        provider.read_callback = &read_reply_body;
        // nghttp2 copies the header values during the call. Sending is left to the caller:
        // nghttp2 must not be asked to send from inside its own callbacks.
        nghttp2_submit_response(session_, id, nva.data(), count, with_body ? &provider : nullptr);
    }

    static ssize_t read_reply_body(nghttp2_session* session, int32_t id, uint8_t* buf, size_t length,
                                   uint32_t* flags, nghttp2_data_source*, void* user) {
        auto* self = static_cast<Http2Session*>(user);
        Stream* stream = self->find_stream(id);
        if (stream == nullptr) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        if (stream->reset) return NGHTTP2_ERR_DEFERRED;  // closed once the RST_STREAM is out
        (void)session;
        const std::string_view body = stream->reply_text();
        const std::size_t left = body.size() - stream->reply_sent;
        const std::size_t n = std::min(left, length);
        std::memcpy(buf, body.data() + stream->reply_sent, n);
        stream->reply_sent += n;
        if (stream->reply_sent == body.size()) {
            *flags |= NGHTTP2_DATA_FLAG_EOF;
            // All of it is in nghttp2's hands now: the budget need not wait for the stream to close.
            self->reply_bytes_ -= std::min(self->reply_bytes_, body.size());
            std::string().swap(stream->reply_body);
            stream->reply_shared_body.reset();
            stream->reply_sent = 0;
        }
        return static_cast<ssize_t>(n);
    }

    // ---- nghttp2 callbacks -------------------------------------------------------------

    // A client's new stream must have a higher id than every stream it opened before; ids it
    // skipped are closed for good. nghttp2 ignores a HEADERS frame on a lower id without a
    // word (it cannot tell a skipped id from a stream closed a while ago), so the skipped
    // ranges are remembered here and such a frame ends the connection with PROTOCOL_ERROR.
    // A HEADERS frame on a stream that was open (trailers after a reset that crossed) is
    // left to nghttp2.
    static int on_begin_frame(nghttp2_session* session, const nghttp2_frame_hd* hd, void* user) {
        auto* self = static_cast<Http2Session*>(user);
        const int32_t id = hd->stream_id;
        if (hd->type != NGHTTP2_HEADERS || id <= 0 || id % 2 == 0) return 0;  // nghttp2 checks those
        if (id > self->highest_id_) {
            if (id > self->highest_id_ + 2) {
                // Bounded: past the newest ranges, an old skipped id is only ignored as before.
                if (self->skipped_.size() == MAX_SKIPPED_RANGES) self->skipped_.pop_front();
                self->skipped_.emplace_back(self->highest_id_ + 2, id - 2);
            }
            self->highest_id_ = id;
            return 0;
        }
        for (const auto& [first, last] : self->skipped_) {
            if (id >= first && id <= last) {
                nghttp2_session_terminate_session(session, NGHTTP2_PROTOCOL_ERROR);
                return NGHTTP2_ERR_CALLBACK_FAILURE;  // read no further; fail() sends the GOAWAY
            }
        }
        return 0;
    }

    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        auto* self = static_cast<Http2Session*>(user);
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
        auto [it, inserted] = self->streams_.emplace(frame->hd.stream_id, std::make_unique<Stream>());
        if (inserted) {
            it->second->request_deadline = clock::now() + self->limits_.request_timeout;
            self->set_deadline(*it->second, it->second->request_deadline);
        }
        return 0;
    }

    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                         const uint8_t* value, size_t valuelen, uint8_t, void* user) {
        auto* self = static_cast<Http2Session*>(user);
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
        Stream* stream = self->find_stream(frame->hd.stream_id);
        if (stream == nullptr || stream->header_too_large) return 0;
        // Counted as the size we announced is defined: name, value and 32 per field. Past it
        // nothing more is kept, and the request is answered 431 once its head is complete.
        stream->header_bytes += namelen + valuelen + 32;
        if (stream->header_bytes > H2_MAX_HEADER_LIST) {
            stream->header_too_large = true;
            return 0;
        }
        const std::string_view n(reinterpret_cast<const char*>(name), namelen);
        const std::string_view v(reinterpret_cast<const char*>(value), valuelen);
        // nghttp2 has already checked that names are lower case and pseudo-headers come first.
        stream->request.field(n, v);
        return 0;
    }

    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        auto* self = static_cast<Http2Session*>(user);
        const int32_t id = frame->hd.stream_id;
        if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
        Stream* stream = self->find_stream(id);
        if (stream == nullptr) return 0;
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
            self->on_request_head(id, *stream);
            stream = self->find_stream(id);
            if (stream == nullptr) return 0;
        }
        if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) self->on_request_end(id, *stream);
        return 0;
    }

    // Flow control by hand. The connection's window is given back at once, so no stream
    // blocks another. A stream's window is given back as its bytes are dropped or taken
    // into the one start body that may arrive whole (body_stream_); the other start bodies
    // stop at the initial window until their turn, so a connection holds at most one full
    // body and a window's worth of each other start stream.
    static int on_data_chunk_recv(nghttp2_session* session, uint8_t, int32_t id, const uint8_t* data, size_t len,
                                  void* user) {
        auto* self = static_cast<Http2Session*>(user);
        nghttp2_session_consume_connection(session, len);
        Stream* stream = self->find_stream(id);
        // Bodies of routes that do not read them, and of answered streams, are dropped as they
        // arrive. (No RST_STREAM after an early reply: some clients then discard the reply.)
        if (stream == nullptr || !stream->pending || stream->answered) {
            nghttp2_session_consume_stream(session, id, len);
            return 0;
        }
        if (stream->body.size() + len > MAX_BODY_BYTES) {
            nghttp2_session_consume_stream(session, id, len);
            self->on_body_too_large(id, *stream);
            return 0;
        }
        if (id != self->body_stream_ && stream->body.size() + len > H2_INITIAL_WINDOW) {
            // Only a client that sent before it had our SETTINGS gets here; it may try again.
            self->reset_stream(id, *stream, NGHTTP2_REFUSED_STREAM);
            return 0;
        }
        stream->body.append(reinterpret_cast<const char*>(data), len);
        if (id == self->body_stream_) nghttp2_session_consume_stream(session, id, len);
        return 0;
    }

    // A stream the client resets, or that ends, gives back its body and reply at once.
    static int on_stream_close(nghttp2_session*, int32_t id, uint32_t, void* user) {
        auto* self = static_cast<Http2Session*>(user);
        if (Stream* stream = self->find_stream(id)) {
            if (stream->ticket) stream->ticket->cancel();
            self->release(id, *stream);
        }
        self->streams_.erase(id);
        return 0;
    }

    static constexpr std::size_t MAX_SKIPPED_RANGES = 32;

    Socket socket_;
    const std::optional<PeerAddress> peer_;
    Timer timer_;
    RequestFront front_;
    ConnectionSlot slot_;
    const Http2Limits limits_;
    nghttp2_session* session_ = nullptr;
    std::map<int32_t, std::unique_ptr<Stream>> streams_;
    int32_t body_stream_ = 0;       // the stream whose start body is arriving, 0 for none
    std::size_t reply_bytes_ = 0;   // reply bodies submitted and not yet released
    std::deque<std::pair<int32_t, Accepted>> waiting_;  // admitted, held back by the budget
    int32_t highest_id_ = -1;       // the highest stream id the client has opened
    std::deque<std::pair<int32_t, int32_t>> skipped_;   // ranges of ids it skipped
    std::array<char, 16 * 1024> read_buffer_;
    std::string write_buffer_;
    bool writing_ = false;
    bool closing_ = false;
    bool closed_ = false;
    clock::time_point last_activity_;
    clock::time_point write_started_;
};

}  // namespace

void serve_http2(Socket socket, std::optional<PeerAddress> peer, beast::flat_buffer already_read,
                 RequestFront front, ConnectionSlot slot, const Http2Limits& limits) {
    std::make_shared<Http2Session>(std::move(socket), peer, front, std::move(slot), limits)->start(std::move(already_read));
}

}  // namespace orvane::hub::net
