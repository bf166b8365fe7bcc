// The per-request and per-line work without sockets, so a change to one of them can be
// measured apart from the noise of the loopback runs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <boost/beast/http.hpp>

#include <limits>
#include <optional>
#include <string_view>

#include "service/hub/control/http1/request_parser.hpp"
#include "service/hub/supervision/line_splitter.hpp"
#include "service/hub/supervision/log_buffer.hpp"
#include "service/hub/supervision/log_buffer.hpp"
#include "field_arena.hpp"
#include "service/hub/control/net/http_date.hpp"
#include "service/hub/control/http1/reply_writer.hpp"
#include "service/hub/control/net/request_front.hpp"
#include "service/hub/control/net/limits.hpp"
#include "service/hub/admission/sha256.hpp"

namespace {

using namespace orvane::hub;

RequestHead ping_head() {
    RequestHead head;
    head.method = "GET";
    head.target = "/ping";
    head.host = "127.0.0.1:47890";
    return head;
}

void dispatch_ping(benchmark::State& state) {
    const RequestHead head = ping_head();
    for (auto _ : state) benchmark::DoNotOptimize(net::RequestFront::head(head));
}
BENCHMARK(dispatch_ping);

void http1_reply_bytes(benchmark::State& state) {
    const Reply reply = text_reply(std::string(64, 'a'));
    std::string out;
    for (auto _ : state) {
        out.clear();
        http1::append_reply(out, reply, net::current_http_date(), false, true, false);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(http1_reply_bytes);

// Request heads as the load clients send them: wrk's, and h2load --h1's (more fields).
constexpr std::string_view WRK_HEAD = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n";
constexpr std::string_view H2LOAD_HEAD =
    "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nUser-Agent: h2load nghttp2/1.52.0\r\n"
    "Accept: */*\r\nAccept-Encoding: gzip, deflate\r\n\r\n";

std::string_view head_of(const benchmark::State& state) { return state.range(0) == 0 ? WRK_HEAD : H2LOAD_HEAD; }

// The service's own parser: one per connection, reset per request, as a session would use it.
void http1_head_own_parser(benchmark::State& state) {
    const std::string_view head = head_of(state);
    http1::RequestParser parser;
    for (auto _ : state) {
        parser.reset();
        benchmark::DoNotOptimize(parser.parse(head));
        benchmark::DoNotOptimize(parser.keep_alive());
    }
}
BENCHMARK(http1_head_own_parser)->Arg(0)->Arg(1);

// Beast's parser as the HTTP/1 session set it up for every request before the session got a
// parser of its own (kept for the comparison): rebuilt over a field arena, head limit, no
// body limit while the head is read.
void http1_head_beast_parser(benchmark::State& state) {
    namespace http = boost::beast::http;
    using parser_type = http::request_parser<http::string_body, net::FieldAllocator<char>>;
    const std::string_view head = head_of(state);
    net::FieldArena arena;
    std::optional<parser_type> parser;
    for (auto _ : state) {
        parser.reset();
        arena.reset();
        parser.emplace(std::piecewise_construct, std::make_tuple(), std::make_tuple(net::FieldAllocator<char>(arena)));
        parser->header_limit(net::MAX_HEAD_BYTES);
        parser->body_limit(std::numeric_limits<std::uint64_t>::max());
        parser->eager(false);
        boost::beast::error_code ec;
        benchmark::DoNotOptimize(parser->put(boost::asio::buffer(head.data(), head.size()), ec));
        benchmark::DoNotOptimize(parser->keep_alive());
    }
}
BENCHMARK(http1_head_beast_parser)->Arg(0)->Arg(1);

void http_date(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(net::current_http_date());
}
BENCHMARK(http_date);

// A full log: the text the first GET /logs after each new line builds (later ones share it).
void log_snapshot_full(benchmark::State& state) {
    LogBuffer log(100, MAX_LOG_BYTES);
    for (int i = 0; i < 100; ++i) log.append(std::string(80, 'x'));
    for (auto _ : state) {
        log.append(std::string(80, 'x'));
        benchmark::DoNotOptimize(log.snapshot());
    }
}
BENCHMARK(log_snapshot_full);

// Short lines as a chatty program writes them, fed in the capture's pipe-sized pieces.
void split_and_log_lines(benchmark::State& state) {
    std::string chunk;
    while (chunk.size() + 20 <= 8192) chunk += "0123456789abcdefghi\n";
    LineSplitter splitter;
    LogBuffer log(100, MAX_LOG_BYTES);
    for (auto _ : state) {
        for (std::string& line : splitter.feed(chunk)) log.append(std::move(line));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (chunk.size() / 20)));
}
BENCHMARK(split_and_log_lines);

// The same with every line in other scripts: two-, three- and four-byte characters, so each
// line's UTF-8 check decodes rather than skips ASCII.
void split_and_log_utf8_lines(benchmark::State& state) {
    const std::string line = "caf\xc3\xa9 \xd0\xb4\xd0\xb0 \xe2\x82\xac\xe6\x97\xa5 \xf0\x9f\x98\x80\n";
    std::string chunk;
    while (chunk.size() + line.size() <= 8192) chunk += line;
    LineSplitter splitter;
    LogBuffer log(100, MAX_LOG_BYTES);
    for (auto _ : state) {
        for (std::string& out : splitter.feed(chunk)) log.append(std::move(out));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk.size()));
}
BENCHMARK(split_and_log_utf8_lines);

// A program that never writes a line feed: past the maximum every piece is only checked and
// counted, and each piece may end inside a character.
void split_unterminated_line(benchmark::State& state) {
    // Each piece ends two bytes into a euro sign that the next piece finishes.
    std::string chunk = "\xac";
    while (chunk.size() + 7 <= 8192) chunk += "ab\xc3\xa9\xe2\x82\xac";
    chunk.resize(chunk.size() - 1);
    LineSplitter splitter;
    splitter.feed("\xe2\x82");
    for (auto _ : state) benchmark::DoNotOptimize(splitter.feed(chunk));
    if (splitter.stopped()) state.SkipWithError("the splitter stopped");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk.size()));
}
BENCHMARK(split_unterminated_line);

// Digest throughput by read size: the program file is hashed in pieces of this size.
void sha256_pieces(benchmark::State& state) {
    const std::vector<std::uint8_t> data(16 * 1024 * 1024, 0x5a);
    const auto piece = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        Sha256 sha;
        for (std::size_t at = 0; at < data.size(); at += piece)
            sha.update(std::span<const std::uint8_t>(data.data() + at, piece));
        benchmark::DoNotOptimize(sha.finish());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(sha256_pieces)->Arg(4096)->Arg(65536)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
