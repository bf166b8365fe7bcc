// Request bytes through the HTTP/1.x session into replies. Every byte the service writes
// back must be HTTP/1.x replies, each with a status line and a length that frames it, so a
// client can never be handed bytes it would take as a second, smuggled reply.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/hub/control/net/http2_session.hpp"
#include "session_harness.hpp"

namespace {

// Walks the replies: status line, head, then exactly content-length bytes of body.
void check_replies(std::string_view out) {
    while (!out.empty()) {
        if (!out.starts_with("HTTP/1.1 ") && !out.starts_with("HTTP/1.0 ")) std::abort();
        const std::size_t head_end = out.find("\r\n\r\n");
        if (head_end == std::string_view::npos) std::abort();
        const std::string_view head = out.substr(0, head_end + 2);
        std::size_t length = 0;
        const std::size_t at = head.find("\r\ncontent-length: ");
        const bool interim = head.starts_with("HTTP/1.1 100 ");
        if (at == std::string_view::npos) {
            if (!interim) std::abort();
        } else {
            length = std::strtoul(std::string(head.substr(at + 18, 12)).c_str(), nullptr, 10);
        }
        std::string_view rest = out.substr(head_end + 4);
        // A reply to HEAD announces a length but carries no body, so the next reply may
        // start right after the head.
        const auto at_boundary = [](std::string_view s) { return s.empty() || s.starts_with("HTTP/1."); };
        if (length <= rest.size() && at_boundary(rest.substr(length))) rest.remove_prefix(length);
        else if (!at_boundary(rest)) std::abort();
        out = rest;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Input that begins like the HTTP/2 preface belongs to the HTTP/2 session and its fuzzer.
    const std::size_t compared = std::min(input.size(), orvane::hub::net::H2_PREFACE.size());
    if (input.substr(0, compared) == orvane::hub::net::H2_PREFACE.substr(0, compared)) return 0;
    check_replies(orvane::fuzz::run_session(input));
    return 0;
}
