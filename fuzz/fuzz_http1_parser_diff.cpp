// The service's own HTTP/1 request parser against Beast's, configured as the HTTP/1 session
// configured it before: the head limit, no body limit while the head is read (the session
// judges Content-Length itself), the body limit for a chunked body, the head read without
// going on into the body (and, for a quarter of the inputs, a smaller head limit, so its
// edges are reached). Both see the same bytes; ours sees them cut in two at a point the
// input chooses, since it must not matter where a read stops.
//
// They must agree: both refuse, or both need more, or both take the head with the same method,
// target, version, fields, head size, framing and keep-alive; a chunked body must decode to the
// same bytes, ending at the same place. 431 against 400 matters too: a head refused for its size
// must be refused for its size by both.
//
// Where ours is stricter on purpose, and the only places it may refuse what Beast takes (or
// still waits for):
//   - obs-fold (a field line continued on the next): RFC 9112 lets a server refuse it; joining
//     lines is how one recipient comes to read a field another never saw.
//   - Transfer-Encoding whose final coding is not chunked, that names chunked twice, or that
//     is not a token list: Beast then frames the request by Content-Length or as having no body,
//     leaving the encoded body to be read as the next request. RFC 9112 section 6.3 asks for a 400.
//   - Transfer-Encoding naming any coding besides chunked ("gzip, chunked"): Beast takes it as
//     chunked and hands on a body still encoded; ours decodes no such coding and refuses it (501).
//   - HTTP/1.0 with both "keep-alive" and "close" in Connection: Beast keeps the connection open,
//     ours closes it (close wins, as for HTTP/1.1).
//   - HTTP/1.0 with Transfer-Encoding: ours closes the connection after the reply whatever
//     Connection says (RFC 9112 section 6.1: its framing is faulty); Beast may keep it open.
//   - A chunk-size line longer than 4 KiB or a trailer section longer than the head limit:
//     Beast keeps buffering either without bound.
//   - A chunk extension whose quoted string runs past the end of its line: refused at once;
//     Beast waits for the closing quote and then refuses the line.
//   - A control byte (a bare LF, NUL...) inside a chunk extension's quoted string: refused as a
//     malformed line, whatever Beast makes of it.
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "service/hub/control/http1/chunked_decoder.hpp"
#include "service/hub/control/http1/request_parser.hpp"
#include "service/hub/control/http1/syntax.hpp"
#include "service/hub/control/net/limits.hpp"

namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace h1 = orvane::hub::http1;
using orvane::hub::net::MAX_BODY_BYTES;
using orvane::hub::net::MAX_HEAD_BYTES;

constexpr h1::ChunkLimits CHUNK_LIMITS{4 * 1024, MAX_HEAD_BYTES};

enum class Verdict { need_more, complete, error };

const char* name(Verdict v) {
    switch (v) {
    case Verdict::need_more: return "need more";
    case Verdict::complete: return "complete";
    case Verdict::error: return "error";
    }
    return "?";
}

struct Head {
    Verdict verdict = Verdict::need_more;
    std::string error;
    bool too_large = false;
    std::string method, target;
    bool http11 = false;
    h1::Framing framing = h1::Framing::none;
    std::uint64_t length = 0;
    bool keep_alive = false;
    std::size_t size = 0;
    std::vector<std::pair<std::string, std::string>> fields;
};

struct Body {
    Verdict verdict = Verdict::need_more;
    std::string error;
    bool too_large = false;
    std::string data;
    std::size_t consumed = 0;
};

[[noreturn]] void disagree(std::string_view input, const char* what, const std::string& ours, const std::string& theirs) {
    std::fprintf(stderr, "parsers disagree on %s: ours %s, Beast %s\n", what, ours.c_str(), theirs.c_str());
    std::fprintf(stderr, "input (%zu bytes): ", input.size());
    for (unsigned char c : input.substr(0, 512)) {
        if (c >= 0x20 && c < 0x7f && c != '\\') std::fputc(c, stderr);
        else std::fprintf(stderr, "\\x%02x", c);
    }
    std::fputc('\n', stderr);
    std::abort();
}

// Beast, fed the whole input the way the session's reads fed it.
struct BeastRun {
    Head head;
    Body body;
};

BeastRun run_beast(std::string_view input, std::size_t head_limit) {
    BeastRun run;
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(head_limit));
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    parser.eager(false);
    beast::error_code ec;
    std::string_view rest = input;
    while (!parser.is_header_done()) {
        if (rest.empty()) return run;
        const std::size_t used = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
        rest.remove_prefix(used);
        if (ec == http::error::need_more) {
            if (used == 0 || rest.empty()) return run;
            continue;
        }
        if (ec) {
            run.head.verdict = Verdict::error;
            run.head.error = ec.message();
            run.head.too_large = ec == http::error::header_limit;
            return run;
        }
    }
    const auto& req = parser.get();
    Head& head = run.head;
    head.verdict = Verdict::complete;
    head.method = std::string(req.method_string());
    head.target = std::string(req.target());
    head.http11 = req.version() == 11;
    head.size = input.size() - rest.size();
    head.keep_alive = parser.keep_alive();
    if (parser.chunked()) {
        head.framing = h1::Framing::chunked;
    } else if (const auto length = parser.content_length()) {
        head.framing = h1::Framing::length;
        head.length = *length;
    }
    for (const auto& field : req) head.fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
    if (head.framing != h1::Framing::chunked) return run;

    parser.body_limit(MAX_BODY_BYTES);
    parser.eager(true);
    const std::size_t body_at = head.size;
    while (!parser.is_done()) {
        if (rest.empty()) return run;
        const std::size_t used = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
        rest.remove_prefix(used);
        if (ec == http::error::need_more || (!ec && used == 0)) {
            if (used == 0 || rest.empty()) return run;
            continue;
        }
        if (ec) {
            run.body.verdict = Verdict::error;
            run.body.error = ec.message();
            run.body.too_large = ec == http::error::body_limit;
            return run;
        }
    }
    run.body.verdict = Verdict::complete;
    run.body.data = parser.get().body();
    run.body.consumed = input.size() - rest.size() - body_at;
    return run;
}

Verdict convert(h1::Verdict v) {
    switch (v) {
    case h1::Verdict::need_more: return Verdict::need_more;
    case h1::Verdict::complete: return Verdict::complete;
    case h1::Verdict::error: return Verdict::error;
    }
    return Verdict::error;
}

struct OurRun {
    Head head;
    h1::ParseError head_error = h1::ParseError::none;
    Body body;
    h1::ParseError body_error = h1::ParseError::none;
};

OurRun run_ours(std::string_view input, std::size_t cut, std::size_t head_limit) {
    OurRun run;
    h1::RequestParser parser(h1::HeadLimits{head_limit, head_limit});
    // The first part as its own copy, so a view kept into it would be caught.
    const std::string first(input.substr(0, std::min(cut, input.size())));
    h1::Verdict verdict = parser.parse(first);
    if (verdict == h1::Verdict::need_more) verdict = parser.parse(input);
    Head& head = run.head;
    head.verdict = convert(verdict);
    run.head_error = parser.error();
    head.error = std::string(h1::describe(parser.error()));
    head.too_large = parser.error() == h1::ParseError::head_too_large;
    if (verdict != h1::Verdict::complete) return run;
    head.method = std::string(parser.method());
    head.target = std::string(parser.target());
    head.http11 = parser.http11();
    head.framing = parser.framing();
    head.length = parser.framing() == h1::Framing::length ? parser.content_length() : 0;
    head.keep_alive = parser.keep_alive();
    head.size = parser.head_size();
    for (std::size_t i = 0; i < parser.field_count(); ++i) {
        const h1::Field f = parser.field(i);
        head.fields.emplace_back(std::string(f.name), std::string(f.value));
    }
    if (head.framing != h1::Framing::chunked) return run;

    const std::string_view body = input.substr(head.size);
    h1::ChunkedDecoder decoder(MAX_BODY_BYTES, CHUNK_LIMITS);
    std::size_t used = 0;
    const std::size_t body_cut = cut > head.size ? cut - head.size : body.size() / 2;
    for (const std::size_t available : {std::min(body_cut, body.size()), body.size()}) {
        for (;;) {
            const h1::ChunkStep step = decoder.decode(body.substr(used, available - used));
            run.body.data.append(step.data);
            used += step.consumed;
            run.body.verdict = convert(step.verdict);
            run.body_error = step.error;
            if (step.verdict != h1::Verdict::need_more || step.consumed == 0) break;
        }
        if (run.body.verdict != Verdict::need_more) break;
    }
    run.body.error = std::string(h1::describe(run.body_error));
    run.body.too_large = run.body_error == h1::ParseError::body_too_large;
    if (run.body.verdict == Verdict::complete) run.body.consumed = used;
    return run;
}

bool contains_ci(std::string_view haystack, std::string_view needle) {
    if (needle.size() > haystack.size()) return false;
    for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
        if (orvane::hub::iequals(haystack.substr(i, needle.size()), needle)) return true;
    }
    return false;
}

void compare_heads(std::string_view input, const OurRun& ours, const Head& theirs) {
    const Head& head = ours.head;
    // Refusals that are ours alone (see the top of this file).
    if (ours.head_error == h1::ParseError::folded_field) {
        if (input.find("\r\n ") == std::string_view::npos && input.find("\r\n\t") == std::string_view::npos)
            disagree(input, "a folded line", "found one", "none in the input");
        return;
    }
    if (ours.head_error == h1::ParseError::unsupported_transfer_coding ||
        ours.head_error == h1::ParseError::unknown_transfer_coding) {
        if (!contains_ci(input, "transfer-encoding"))
            disagree(input, "transfer codings", "refused one", "no Transfer-Encoding in the input");
        return;
    }
    if (head.verdict != theirs.verdict)
        disagree(input, "the head's verdict", std::string(name(head.verdict)) + " (" + head.error + ")",
                 std::string(name(theirs.verdict)) + " (" + theirs.error + ")");
    if (head.verdict == Verdict::error && head.too_large != theirs.too_large)
        disagree(input, "the head's size limit", head.error, theirs.error);
    if (head.verdict != Verdict::complete) return;
    if (head.method != theirs.method) disagree(input, "the method", head.method, theirs.method);
    if (head.target != theirs.target) disagree(input, "the target", head.target, theirs.target);
    if (head.http11 != theirs.http11) disagree(input, "the version", head.http11 ? "1.1" : "1.0", theirs.http11 ? "1.1" : "1.0");
    if (head.size != theirs.size) disagree(input, "the head's size", std::to_string(head.size), std::to_string(theirs.size));
    if (head.framing != theirs.framing || head.length != theirs.length)
        disagree(input, "the framing", std::to_string(int(head.framing)) + "/" + std::to_string(head.length),
                 std::to_string(int(theirs.framing)) + "/" + std::to_string(theirs.length));
    // Beast's field list keeps fields of one name together, in their order; so compare fields
    // grouped by name (case-insensitively), each name's values in order.
    const auto grouped = [](std::vector<std::pair<std::string, std::string>> fields) {
        for (auto& field : fields) {
            for (char& c : field.first) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return fields;
    };
    const auto fields = grouped(head.fields);
    const auto their_fields = grouped(theirs.fields);
    if (fields.size() != their_fields.size())
        disagree(input, "the number of fields", std::to_string(fields.size()), std::to_string(their_fields.size()));
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i] != their_fields[i])
            disagree(input, "a field", fields[i].first + ": " + fields[i].second,
                     their_fields[i].first + ": " + their_fields[i].second);
    }
    if (head.keep_alive != theirs.keep_alive) {
        const bool closes_on_purpose =
            !head.http11 && !head.keep_alive &&
            (contains_ci(input.substr(0, head.size), "close") || head.framing == h1::Framing::chunked);
        if (!closes_on_purpose)
            disagree(input, "keep-alive", head.keep_alive ? "open" : "close", theirs.keep_alive ? "open" : "close");
    }
}

// A byte no quoted string may hold: a control other than HTAB, CR before LF, or DEL.
bool has_control_byte(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\t' || (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) continue;
        if (c == '\n' && i > 0 && bytes[i - 1] == '\r') continue;
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

void compare_bodies(std::string_view input, const OurRun& ours, const Body& theirs) {
    const Body& body = ours.body;
    switch (ours.body_error) {
    case h1::ParseError::folded_field:
    case h1::ParseError::chunk_line_too_long:
    case h1::ParseError::trailers_too_large:
        return;
    case h1::ParseError::bad_chunk_extension:
        // A quoted string that runs past its line: Beast may still be waiting for its end.
        if (theirs.verdict == Verdict::need_more) return;
        // A control byte in the body's lines, inside a quoted string: Beast may take it.
        if (has_control_byte(input.substr(ours.head.size))) return;
        break;
    default:
        break;
    }
    if (body.verdict != theirs.verdict)
        disagree(input, "the body's verdict", std::string(name(body.verdict)) + " (" + body.error + ")",
                 std::string(name(theirs.verdict)) + " (" + theirs.error + ")");
    if (body.verdict == Verdict::error && body.too_large != theirs.too_large)
        disagree(input, "the body limit", body.error, theirs.error);
    if (body.verdict != Verdict::complete) return;
    if (body.data != theirs.data) disagree(input, "the decoded body", body.data, theirs.data);
    if (body.consumed != theirs.consumed)
        disagree(input, "the body's end", std::to_string(body.consumed), std::to_string(theirs.consumed));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The last byte chooses where ours sees the input cut; it is part of the input too.
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = static_cast<std::size_t>(data[size - 1]) * size / 255;
    // The service's head limit is larger than most inputs, so a quarter of them, chosen by the
    // byte before the last, get a small one: both parsers must agree at its edges too.
    const std::uint8_t limit_choice = size >= 2 ? data[size - 2] : 255;
    const std::size_t head_limit = limit_choice < 64 ? 16 + std::size_t{limit_choice} * 4 : MAX_HEAD_BYTES;
    const BeastRun theirs = run_beast(input, head_limit);
    const OurRun ours = run_ours(input, cut, head_limit);
    compare_heads(input, ours, theirs.head);
    if (ours.head.verdict == Verdict::complete && ours.head.framing == h1::Framing::chunked)
        compare_bodies(input, ours, theirs.body);
    return 0;
}
