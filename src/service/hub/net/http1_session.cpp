#include "http1_session.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "../request_head_builder.hpp"
#include "../ascii.hpp"
#include "field_arena.hpp"
#include "http1_reply.hpp"
#include "http_date.hpp"
#include "limits.hpp"
#include "socket_peer.hpp"

namespace orvane::hub::net {

namespace {

class Http1Session : public std::enable_shared_from_this<Http1Session> {
public:
    Http1Session(tcp::socket socket, beast::flat_buffer already_read, RequestFront front, ConnectionSlot slot)
        : slot_(std::move(slot)),
          socket_(std::move(socket)),
          timer_(socket_.get_executor()),
          buffer_(std::move(already_read)),
          front_(front) {}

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
    using parser_type = http::request_parser<http::string_body, FieldAllocator<char>>;
    using clock = std::chrono::steady_clock;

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
        // Aborted: re-armed for an earlier deadline, or the connection is gone.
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

    void do_read_head() {
        client_closes_ = false;
        parser_.reset();
        arena_.reset();
        parser_.emplace(std::piecewise_construct, std::make_tuple(), std::make_tuple(FieldAllocator<char>(arena_)));
        parser_->header_limit(MAX_HEAD_BYTES);
        // The parser would refuse a large Content-Length while still reading the head; the
        // limit is applied once a route has decided whether it reads the body at all.
        // (A maximum rather than "none": this Beast compares a length against an empty limit
        // as larger.)
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        set_deadline(HEAD_TIMEOUT);
        http::async_read_header(socket_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                    self->on_read_head(self->checked(ec));
                                });
    }

    void on_read_head(beast::error_code ec) {
        if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof ||
            ec == http::error::partial_message || ec == asio::error::connection_reset ||
            ec == asio::error::operation_aborted) {
            return do_close();
        }
        if (ec == http::error::header_limit) return send_error(431);
        if (ec) return send_error(400);
        slot_.touch();

        const auto& req = parser_->get();
        RequestHeadBuilder<std::string_view> builder;  // the parser keeps the bytes it views
        builder.request_line(req.method_string(), req.target(), req.version() < 11);
        for (const auto& field : req) builder.field(field.name_string(), field.value());
        head_ = builder.head();
        head_.peer = peer_;
        head_request_ = head_.method == "HEAD";
        keep_alive_ = req.keep_alive();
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
        parser_->body_limit(MAX_BODY_BYTES);
        do_read_body();
    }

    bool body_exceeds_limit() const {
        const boost::optional<std::uint64_t> length = parser_->content_length();
        return length && *length > MAX_BODY_BYTES;
    }

    void do_read_body() {
        const auto& req = parser_->get();
        auto expect = req.find(http::field::expect);
        if (!head_.http10 && expect != req.end() && iequals(expect->value(), "100-continue") &&
            !parser_->is_done()) {
            out_ = "HTTP/1.1 100 Continue\r\n\r\n";
            set_deadline(WRITE_TIMEOUT);
            asio::async_write(socket_, asio::buffer(out_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec) return self->do_close();
                self->out_.clear();
                self->do_read_whole_body();
            });
            return;
        }
        do_read_whole_body();
    }

    void do_read_whole_body() {
        set_deadline(BODY_TIMEOUT);
        http::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->on_read_body(self->checked(ec));
        });
    }

    void on_read_body(beast::error_code ec) {
        BodyOutcome outcome = [&] {
            if (!ec) return front_.body(head_, *pending_, BodyResult(std::string_view(parser_->get().body())));
            // The connection cannot carry another request after a broken body.
            keep_alive_ = false;
            return front_.body(head_, *pending_, BodyResult(unexpected{describe_body_error(ec)}));
        }();
        pending_.reset();
        if (ec == beast::error::timeout || ec == asio::error::connection_reset) return do_close();
        if (auto* accepted = std::get_if<Accepted>(&outcome)) return answer(std::move(*accepted));
        send(std::get<Reply>(std::move(outcome)));
    }

    // A handler that can block (hashing a large file, reaping) runs on the workers, so this
    // connection's thread goes on serving the others meanwhile.
    void answer(Accepted accepted) {
        RequestFront::Answer result =
            front_.answer(std::move(accepted), socket_.get_executor(),
                          [self = shared_from_this()](Reply reply) { self->on_work_done(std::move(reply)); });
        if (auto* reply = std::get_if<Reply>(&result)) return send(std::move(*reply));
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
        socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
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
        if (!ticket_) return;
        ticket_.reset();
        beast::error_code ignored;
        socket_.cancel(ignored);  // ends the watch
        send(std::move(reply));
    }

    static std::string describe_body_error(beast::error_code ec) {
        if (ec == http::error::body_limit) return "body too large";
        if (ec == http::error::partial_message || ec == asio::error::eof || ec == http::error::end_of_stream)
            return "connection closed before the body was complete";
        if (ec == beast::error::timeout) return "timed out waiting for the body";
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
        append_http1_reply(out_, reply, current_http_date(), true, keep_alive_, head_.http10);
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
            if (client_closes_ && parser_ && parser_->is_done() && buffer_.size() == 0) return close_now();
            return do_close();
        }
        if (parser_ && !parser_->is_done()) {
            if (body_exceeds_limit()) return do_close();
            parser_->body_limit(MAX_BODY_BYTES);
            return do_skip_body();
        }
        do_read_head();
    }

    // The route answered without reading the body; read past it so the next request can
    // be parsed. The parser's body limit bounds what is held meanwhile.
    void do_skip_body() {
        set_deadline(BODY_TIMEOUT);
        http::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->do_close();
            self->do_read_head();
        });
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
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        set_deadline(LINGER_TIMEOUT);
        do_linger();
    }

    void do_linger() {
        socket_.async_read_some(asio::buffer(linger_buffer_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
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
    tcp::socket socket_;
    const std::optional<PeerAddress> peer_ = socket_peer(socket_);  // read once: it never changes
    asio::steady_timer timer_;
    clock::time_point deadline_;
    bool timed_out_ = false;
    beast::flat_buffer buffer_;
    RequestFront front_;
    std::shared_ptr<WorkTicket> ticket_;  // set while a handler's work is queued or running
    FieldArena arena_;  // declared before the parser, which allocates from it
    std::optional<parser_type> parser_;
    RequestHead head_;
    std::optional<NeedsBody> pending_;
    std::string out_;
    std::string out_body_;
    std::shared_ptr<const std::string> out_shared_body_;  // a shared body, kept until written
    bool keep_alive_ = true;
    bool client_closes_ = false;  // the request itself asked for the connection to end
    bool head_request_ = false;
    char linger_buffer_[4096];
};

}  // namespace

void serve_http1(tcp::socket socket, beast::flat_buffer already_read, RequestFront front, ConnectionSlot slot) {
    std::make_shared<Http1Session>(std::move(socket), std::move(already_read), front, std::move(slot))->start();
}

}  // namespace orvane::hub::net
