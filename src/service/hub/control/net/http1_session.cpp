#include "http1_session.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "service/hub/control/request_head_builder.hpp"
#include "service/hub/ascii.hpp"
#include "service/hub/control/http1/chunked_decoder.hpp"
#include "service/hub/control/http1/request_parser.hpp"
#include "service/hub/control/http1/reply_writer.hpp"
#include "http2_session.hpp"
#include "http_date.hpp"
#include "io_thread.hpp"
#include "limits.hpp"
#include "read_buffer.hpp"

namespace orvane::hub::net {

namespace {

class Http1Session : public std::enable_shared_from_this<Http1Session> {
public:
    Http1Session(Socket socket, std::optional<PeerAddress> peer, RequestFront front, ConnectionSlot slot,
                 const Http2Limits& h2_limits)
        : slot_(std::move(slot)),
          socket_(std::move(socket)),
          peer_(peer),
          timer_(socket_.get_executor()),
          parser_(http1::HeadLimits{MAX_HEAD_BYTES, MAX_HEAD_BYTES}),
          front_(front),
          h2_limits_(h2_limits) {
        out_.reserve(256);  // a reply head, so it is not grown piece by piece on the first reply
    }

    // The socket, timer and slot are the I/O thread's, and so is their release.
    ~Http1Session() { assert(on_io_thread(timer_.get_executor())); }

    void start() {
        // Evicted to make room for a new client: closing fails the pending operation.
        slot_.on_evict([weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                beast::error_code ignored;
                self->socket_.close(ignored);
                self->timer_.cancel();
            }
        });
        deadline_ = clock::now() + HEAD_TIMEOUT;
        arm_timer();
        do_read_head();
    }

private:
    using clock = std::chrono::steady_clock;

    // A read asks for at least this much free space after the unread bytes.
    static constexpr std::size_t READ_SIZE = 4096;

    // One timer per connection, armed once and moved only when a deadline comes earlier:
    // each phase just stores its deadline, so a request costs no timer queue update, which
    // a per-operation timeout (one arm and one cancel per read and per write) would.
    void set_deadline(clock::duration timeout) {
        deadline_ = clock::now() + timeout;
        if (deadline_ < timer_.expiry()) arm_timer();
    }

    void arm_timer() {
        timer_.expires_at(deadline_);
        timer_.async_wait([self = shared_from_this()](beast::error_code ec) { self->on_timer(ec); });
    }

    void on_timer(beast::error_code ec) {
        // Aborted: re-armed for an earlier deadline, or the connection is gone (or went to
        // HTTP/2).
        if (ec == asio::error::operation_aborted || !socket_.is_open()) return;
        if (clock::now() < deadline_) return arm_timer();
        // Closing fails the pending operation, whose handler sees the time-out.
        timed_out_ = true;
        beast::error_code ignored;
        socket_.close(ignored);
    }

    // A failure caused by the timer closing the socket reads as a time-out.
    beast::error_code checked(beast::error_code ec) const {
        if (timed_out_) return beast::error::timeout;
        return ec;
    }

    template <class Handler>
    void read_some(Handler&& handler) {
        socket_.async_read_some(buffer_.prepare(READ_SIZE),
                                [self = shared_from_this(), handler = std::forward<Handler>(handler)](
                                    beast::error_code ec, std::size_t n) mutable {
                                    self->buffer_.commit(n);
                                    handler(self->checked(ec));
                                });
    }

    void do_read_head() {
        client_closes_ = false;
        body_left_ = 0;
        chunks_.reset();
        parser_.reset();
        set_deadline(HEAD_TIMEOUT);
        parse_head();
    }

    // Parses what is buffered (a pipelined request may be whole already) and reads on while
    // the head is incomplete. The parser resumes where it stopped: the buffer may move the
    // bytes between reads, but the request always starts at the front of unread().
    void parse_head() {
        if (may_be_http2_) {
            // Until the first bytes either are the HTTP/2 preface or cannot be.
            const std::string_view seen = buffer_.unread();
            const std::size_t compared = std::min(seen.size(), H2_PREFACE.size());
            may_be_http2_ = seen.substr(0, compared) == H2_PREFACE.substr(0, compared);
            if (may_be_http2_ && compared == H2_PREFACE.size()) return switch_to_http2();
        }
        if (may_be_http2_) return read_head_more();
        switch (parser_.parse(buffer_.unread())) {
        case http1::Verdict::complete:
            if (parser_.head_size() > MAX_HEAD_BYTES) return send_error(431);
            return on_head();
        case http1::Verdict::error:
            return send_error(http1::error_status(parser_.error()));
        case http1::Verdict::need_more:
            if (buffer_.size() >= MAX_HEAD_BYTES) return send_error(431);
            break;
        }
        read_head_more();
    }

    void read_head_more() {
        read_some([this](beast::error_code ec) {
            // The client closed or reset the connection, before or within a head: no reply.
            if (ec) return do_close();
            parse_head();
        });
    }

    // Hands the socket and every byte read so far to an HTTP/2 session; this one ends.
    void switch_to_http2() {
        timer_.cancel();
        beast::flat_buffer already_read;
        const std::string_view seen = buffer_.unread();
        already_read.commit(asio::buffer_copy(already_read.prepare(seen.size()), asio::buffer(seen.data(), seen.size())));
        serve_http2(std::move(socket_), peer_, std::move(already_read), front_, std::move(slot_), h2_limits_);
    }

    void on_head() {
        const std::size_t head_size = parser_.head_size();
        const bool has_body = parser_.framing() == http1::Framing::chunked ||
                              (parser_.framing() == http1::Framing::length && parser_.content_length() > 0);
        RequestHeadBuilder<std::string_view> builder;
        builder.request_line(parser_.method(), parser_.target(), !parser_.http11());
        expect_continue_ = false;
        bool seen_expect = false;
        for (std::size_t i = 0; i < parser_.field_count(); ++i) {
            const http1::Field field = parser_.field(i);
            builder.field(field.name, field.value);
            if (!seen_expect && iequals(field.name, "expect")) {
                seen_expect = true;  // the first Expect field is the request's
                expect_continue_ = iequals(field.value, "100-continue");
            }
        }
        head_ = builder.head();
        head_.peer = peer_;
        head_.connection = static_cast<std::intptr_t>(socket_.native_handle());
        if (has_body) {
            // The head's views must outlive reads of the body, which may move the buffered
            // bytes: they are moved over to a copy the connection keeps.
            keep_head_copy(buffer_.unread().substr(0, head_size));
            body_left_ = parser_.framing() == http1::Framing::length ? parser_.content_length() : 0;
            if (parser_.framing() == http1::Framing::chunked) chunks_.emplace(MAX_BODY_BYTES);
        }
        // Without a body, the views stay valid in the buffer: the next read into it comes only
        // after this request's reply is written. The parser's own views are not used again.
        buffer_.consume(head_size);
        body_unread_ = has_body;
        slot_.touch();
        head_request_ = head_.method == "HEAD";
        keep_alive_ = parser_.keep_alive();
        client_closes_ = !keep_alive_;

        HeadOutcome outcome = front_.head(head_);
        if (auto* accepted = std::get_if<Accepted>(&outcome)) return answer(std::move(*accepted));
        if (auto* reply = std::get_if<Reply>(&outcome)) return send(std::move(*reply));
        pending_ = std::move(std::get<NeedsBody>(outcome));
        if (body_exceeds_limit()) {
            // Refused before any of it is held; the unread body makes the connection unusable.
            keep_alive_ = false;
            BodyOutcome refused = front_.body(head_, *pending_, BodyResult(unexpected{std::string("body too large")}));
            pending_.reset();
            if (auto* accepted = std::get_if<Accepted>(&refused)) return answer(std::move(*accepted));
            return send(std::get<Reply>(std::move(refused)));
        }
        do_read_body();
    }

    // Copies the head's bytes and points head_'s views at the copy, at the same offsets.
    void keep_head_copy(std::string_view bytes) {
        head_copy_.assign(bytes);
        const auto moved = [&](std::string_view view) {
            const std::less_equal<const char*> before;
            if (!before(bytes.data(), view.data()) || !before(view.data() + view.size(), bytes.data() + bytes.size()))
                return view;  // not into the head (an empty view, say)
            return std::string_view(head_copy_.data() + (view.data() - bytes.data()), view.size());
        };
        head_.method = moved(head_.method);
        head_.target = moved(head_.target);
        if (head_.content_type) head_.content_type = moved(*head_.content_type);
        if (head_.host) head_.host = moved(*head_.host);
    }

    bool body_exceeds_limit() const {
        return parser_.framing() == http1::Framing::length && parser_.content_length() > MAX_BODY_BYTES;
    }

    void do_read_body() {
        body_.clear();
        if (!head_.http10 && expect_continue_ && body_unread_) {
            out_ = "HTTP/1.1 100 Continue\r\n\r\n";
            set_deadline(WRITE_TIMEOUT);
            asio::async_write(socket_, asio::buffer(out_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec) return self->do_close();
                self->out_.clear();
                self->set_deadline(BODY_TIMEOUT);
                self->pump_body(BodyUse::keep);
            });
            return;
        }
        set_deadline(BODY_TIMEOUT);
        pump_body(BodyUse::keep);
    }

    enum class BodyUse : std::uint8_t {
        keep,  // collected for the route
        skip,  // read past: the route answered without it
    };

    // Takes the body's bytes from the buffer (decoding a chunked one), reading more until it
    // is complete. Bounded: a declared length is checked against the limit before, chunk
    // sizes by the decoder, and the buffer holds at most one read beyond what was used.
    void pump_body(BodyUse use) {
        std::string_view failure;
        if (chunks_) {
            for (;;) {
                const http1::ChunkStep step = chunks_->decode(buffer_.unread());
                if (use == BodyUse::keep) body_.append(step.data);
                buffer_.consume(step.consumed);
                if (step.verdict == http1::Verdict::complete) break;
                if (step.verdict == http1::Verdict::error) {
                    failure = http1::describe(step.error);
                    break;
                }
                if (step.consumed == 0) return read_body_more(use);
            }
        } else {
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(body_left_, buffer_.size()));
            if (use == BodyUse::keep) body_.append(buffer_.unread().substr(0, take));
            buffer_.consume(take);
            body_left_ -= take;
            if (body_left_ > 0) return read_body_more(use);
        }
        body_unread_ = false;
        if (use == BodyUse::skip) return failure.empty() ? do_read_head() : do_close();
        on_body(failure.empty() ? BodyResult(std::string_view(body_)) : BodyResult(unexpected{std::string(failure)}));
    }

    void read_body_more(BodyUse use) {
        read_some([this, use](beast::error_code ec) {
            if (!ec) return pump_body(use);
            if (use == BodyUse::skip) return do_close();
            if (ec == beast::error::timeout || ec == asio::error::connection_reset) return do_close();
            on_body(BodyResult(unexpected{describe_read_error(ec)}));
        });
    }

    void on_body(BodyResult body) {
        // The connection cannot carry another request after a broken body.
        if (!body) keep_alive_ = false;
        BodyOutcome outcome = front_.body(head_, *pending_, body);
        pending_.reset();
        if (auto* accepted = std::get_if<Accepted>(&outcome)) return answer(std::move(*accepted));
        send(std::get<Reply>(std::move(outcome)));
    }

    // A handler that can block (hashing a large file, reaping) runs on the workers, so this
    // connection's thread goes on serving the others meanwhile.
    void answer(Accepted accepted) {
        RequestFront::Answer result =
            front_.answer(std::move(accepted), socket_.get_executor(), weak_from_this(),
                          [](Http1Session& self, Reply reply) { self.on_work_done(std::move(reply)); });
        if (auto* reply = std::get_if<Reply>(&result)) return send(std::move(*reply));
        // The client had gone when the request arrived: nothing ran, and what it pipelined
        // after is not read.
        if (std::holds_alternative<RequestFront::ClientGone>(result)) return close_now();
        ticket_ = std::get<std::shared_ptr<WorkTicket>>(std::move(result));
        // The time the handler takes is not the client's: the deadline is pushed out of reach
        // until the reply is being written (a far time point rather than the maximum, which the
        // timer's arithmetic would overflow).
        deadline_ = clock::now() + std::chrono::hours(24);
        // With nothing more of the client's buffered, watch the connection meanwhile: a client
        // that goes away before its work has begun takes the work with it. A client that has
        // sent further requests is still there and waits for its replies in order.
        if (buffer_.size() == 0) watch_client();
    }

    void watch_client() {
        socket_.async_wait(Socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
            if (ec || !self->ticket_) return;  // the reply came first, or the socket was closed
            beast::error_code available_ec;
            if (self->socket_.available(available_ec) > 0 && !available_ec) return;  // more requests
            // End of stream or an error: the client has gone.
            if (self->ticket_->cancel()) {
                self->ticket_.reset();
                return self->close_now();
            }
            // The work has begun: its reply is written (or fails) as usual.
        });
    }

    void on_work_done(Reply reply) {
        assert(on_io_thread(timer_.get_executor()));
        if (!ticket_) return;
        ticket_.reset();
        beast::error_code ignored;
        socket_.cancel(ignored);  // ends the watch
        send(std::move(reply));
    }

    static std::string describe_read_error(beast::error_code ec) {
        if (ec == asio::error::eof) return "connection closed before the body was complete";
        return ec.message();
    }

    void send_error(unsigned status) {
        keep_alive_ = false;
        head_request_ = false;
        head_.http10 = false;
        send(Reply{status, {}, {}});
    }

    void send(Reply reply) {
        // The head alone (as for a HEAD request), then the body from where the route left it:
        // one gathered write, and a large body such as the log is not copied once more.
        out_.clear();
        http1::append_reply(out_, reply, current_http_date(), true, keep_alive_, head_.http10);
        out_body_ = head_request_ ? std::string() : std::move(reply.body);
        out_shared_body_ = head_request_ ? nullptr : std::move(reply.shared_body);
        const std::string_view body = out_shared_body_ ? std::string_view(*out_shared_body_) : std::string_view(out_body_);
        const std::array<asio::const_buffer, 2> buffers{asio::buffer(out_), asio::buffer(body.data(), body.size())};
        set_deadline(WRITE_TIMEOUT);
        asio::async_write(socket_, buffers, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->on_write(ec);
        });
    }

    void on_write(beast::error_code ec) {
        out_shared_body_.reset();
        if (ec) return do_close();
        slot_.touch();
        if (!keep_alive_) {
            // The client asked for the close and its whole request has been read: nothing of
            // its is still arriving that could make the close a reset overtaking the reply, so
            // the half-close and the lingering read (three system calls and a wake-up per
            // connection) are not needed.
            if (client_closes_ && !body_unread_ && buffer_.size() == 0) return close_now();
            return do_close();
        }
        if (body_unread_) {
            // The route answered without reading the body; read past it so the next request
            // can be parsed.
            if (body_exceeds_limit()) return do_close();
            set_deadline(BODY_TIMEOUT);
            return pump_body(BodyUse::skip);
        }
        do_read_head();
    }

    void close_now() {
        beast::error_code ignored;
        socket_.close(ignored);
        timer_.cancel();
    }

    // Closes the sending side first and reads on for a moment, so that a client still
    // sending does not get a reset that would destroy the reply it has not read yet.
    void do_close() {
        beast::error_code ignored;
        socket_.shutdown(Socket::shutdown_send, ignored);
        set_deadline(LINGER_TIMEOUT);
        do_linger();
    }

    void do_linger() {
        // What arrives now is read into the buffer's free space and dropped (never committed).
        socket_.async_read_some(buffer_.prepare(READ_SIZE), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                beast::error_code ignored;
                self->socket_.close(ignored);
                self->timer_.cancel();
                return;
            }
            self->do_linger();
        });
    }

    ConnectionSlot slot_;  // first, so it is dropped after the socket is closed
    Socket socket_;
    const std::optional<PeerAddress> peer_;
    Timer timer_;
    clock::time_point deadline_;
    bool timed_out_ = false;
    ReadBuffer buffer_;
    http1::RequestParser parser_;
    std::string head_copy_;  // the head of a request with a body (see on_head)
    std::uint64_t body_left_ = 0;  // of a Content-Length body
    std::optional<http1::ChunkedDecoder> chunks_;
    std::string body_;
    RequestFront front_;
    std::shared_ptr<WorkTicket> ticket_;  // set while a handler's work is queued or running
    RequestHead head_;
    std::optional<NeedsBody> pending_;
    std::string out_;
    std::string out_body_;
    std::shared_ptr<const std::string> out_shared_body_;  // a shared body, kept until written
    bool keep_alive_ = true;
    bool client_closes_ = false;  // the request itself asked for the connection to end
    bool head_request_ = false;
    bool expect_continue_ = false;
    bool body_unread_ = false;  // the request's body (if any) is still to be read or skipped
    bool may_be_http2_ = true;  // no byte so far rules out the HTTP/2 preface
    Http2Limits h2_limits_;
};

}  // namespace

void serve_http1(Socket socket, std::optional<PeerAddress> peer, RequestFront front, ConnectionSlot slot,
                 const Http2Limits& h2_limits) {
    std::make_shared<Http1Session>(std::move(socket), peer, front, std::move(slot), h2_limits)->start();
}

}  // namespace orvane::hub::net
