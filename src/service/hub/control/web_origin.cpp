#include "web_origin.hpp"

#include <cstddef>

#include "service/hub/ascii.hpp"
#include "request_target.hpp"

namespace orvane::hub {

bool is_loopback_authority(std::string_view authority) noexcept {
    std::string_view host = authority;
    const std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        // Any port: an ssh forward or a container port map reaches the service on another
        // one, and the port adds nothing against browsers (the Origin refusal does that).
        // It must still be a port: digits only, at most 65535.
        const std::string_view port = authority.substr(colon + 1);
        if (port.empty()) return false;
        unsigned long value = 0;
        for (char c : port) {
            if (!is_digit(c)) return false;
            value = value * 10 + static_cast<unsigned long>(c - '0');
            if (value > 65535) return false;
        }
    }
    return host == "127.0.0.1" || iequals(host, "localhost");
}

std::optional<Reply> refuse_web_request(const RequestHead& head) {
    return refuse_web_request(head, parse_request_target(head.target));
}

std::optional<Reply> refuse_web_request(const RequestHead& head, const std::optional<RequestTarget>& target) {
    const bool foreign_host = head.multiple_hosts || (head.host && !is_loopback_authority(*head.host));
    // An absolute-form target names its host itself, in place of Host; it must name this one
    // too. A Host header beside it is still checked: a request naming another host anywhere
    // is not one a local program sends.
    const bool foreign_target = target && target->authority && !is_loopback_authority(*target->authority);
    if (head.has_origin || foreign_host || foreign_target) return Reply{403, TEXT_PLAIN_UTF8, WEB_PAGE_REFUSAL};
    return std::nullopt;
}

}  // namespace orvane::hub
