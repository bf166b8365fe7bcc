#include "http1_session.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "http_date.hpp"
#include "limits.hpp"
#include "request_dispatch.hpp"

namespace orvane::hub::net {

namespace {

bool iequals(std::string_view a, std::string_view b) noexcept {
    return beast::iequals(a, b);
}

class Http1Session : public std::enable_shared_from_this<Http1Session> {
public:
    Http1Session(tcp::socket socket, beast::flat_buffer already_read, const RouteHandlers& handlers)
        : stream_(std::move(socket)), buffer_(std::move(already_read)), handlers_(handlers) {}

    void start() { do_read_head(); }

private:
    using parser_type = http::request_parser<http::string_body>;

    void do_read_head() {
        parser_.emplace();
        parser_->header_limit(MAX_HEAD_BYTES);
        // The parser would refuse a large Content-Length while still reading the head; the
        // limit is applied once a route has decided whether it reads the body at all.
        // (A maximum rather than "none": this Beast compares a length against an empty limit
        // as larger.)
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        stream_.expires_after(HEAD_TIMEOUT);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                    self->on_read_head(ec);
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

        const auto& req = parser_->get();
        head_ = RequestHead{};
        head_.method = req.method_string();
        head_.target = req.target();
        head_.http10 = req.version() < 11;
        for (const auto& field : req) {
            const std::string_view name = field.name_string();
            if (!head_.content_type && iequals(name, "content-type")) {
                head_.content_type = field.value();
            } else if (iequals(name, "host")) {
                if (head_.host) head_.multiple_hosts = true;
                else head_.host = field.value();
            } else if (iequals(name, "origin")) {
                head_.has_origin = true;
            }
        }
        head_request_ = head_.method == "HEAD";
        keep_alive_ = req.keep_alive();

        HeadOutcome outcome = dispatch_head(head_);
        if (auto* accepted = std::get_if<Accepted>(&outcome)) return send(run_accepted(*accepted, handlers_));
        if (auto* reply = std::get_if<Reply>(&outcome)) return send(std::move(*reply));
        pending_ = std::move(std::get<NeedsBody>(outcome));
        if (body_exceeds_limit()) {
            // Refused before any of it is held; the unread body makes the connection unusable.
            keep_alive_ = false;
            BodyOutcome refused = route_body(head_, *pending_, BodyResult(unexpected{std::string("body too large")}));
            pending_.reset();
            if (auto* accepted = std::get_if<Accepted>(&refused)) return send(run_accepted(*accepted, handlers_));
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
            stream_.expires_after(WRITE_TIMEOUT);
            asio::async_write(stream_, asio::buffer(out_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec) return self->do_close();
                self->out_.clear();
                self->do_read_whole_body();
            });
            return;
        }
        do_read_whole_body();
    }

    void do_read_whole_body() {
        stream_.expires_after(BODY_TIMEOUT);
        http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->on_read_body(ec);
        });
    }

    void on_read_body(beast::error_code ec) {
        BodyOutcome outcome = [&] {
            if (!ec) return route_body(head_, *pending_, BodyResult(std::string_view(parser_->get().body())));
            // The connection cannot carry another request after a broken body.
            keep_alive_ = false;
            return route_body(head_, *pending_, BodyResult(unexpected{describe_body_error(ec)}));
        }();
        pending_.reset();
        if (ec == beast::error::timeout || ec == asio::error::connection_reset) return do_close();
        if (auto* accepted = std::get_if<Accepted>(&outcome)) return send(run_accepted(*accepted, handlers_));
        send(std::get<Reply>(std::move(outcome)));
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
        out_.clear();
        append_http1_reply(out_, reply, current_http_date(), head_request_, keep_alive_, head_.http10);
        stream_.expires_after(WRITE_TIMEOUT);
        asio::async_write(stream_, asio::buffer(out_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->on_write(ec);
        });
    }

    void on_write(beast::error_code ec) {
        if (ec || !keep_alive_) return do_close();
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
        stream_.expires_after(BODY_TIMEOUT);
        http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->do_close();
            self->do_read_head();
        });
    }

    // Closes the sending side first and reads on for a moment, so that a client still
    // sending does not get a reset that would destroy the reply it has not read yet.
    void do_close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(LINGER_TIMEOUT);
        do_linger();
    }

    void do_linger() {
        stream_.async_read_some(asio::buffer(linger_buffer_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                beast::error_code ignored;
                self->stream_.socket().close(ignored);
                return;
            }
            self->do_linger();
        });
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    const RouteHandlers& handlers_;
    std::optional<parser_type> parser_;
    RequestHead head_;
    std::optional<NeedsBody> pending_;
    std::string out_;
    bool keep_alive_ = true;
    bool head_request_ = false;
    char linger_buffer_[4096];
};

}  // namespace

void serve_http1(tcp::socket socket, beast::flat_buffer already_read, const RouteHandlers& handlers) {
    std::make_shared<Http1Session>(std::move(socket), std::move(already_read), handlers)->start();
}

}  // namespace orvane::hub::net
