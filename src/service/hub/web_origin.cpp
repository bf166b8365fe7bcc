#include "web_origin.hpp"

#include <cstddef>

#include "hub_address.hpp"

namespace orvane::hub {

namespace {

bool iequals(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

bool is_loopback_authority(std::string_view authority) noexcept {
    std::string_view host = authority;
    const std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        const std::string_view port = authority.substr(colon + 1);
        // Digits only, value 47890; leading zeros are still the same port.
        if (port.empty() || port.size() > 5) return false;
        unsigned value = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value != HUB_ADDRESS.port) return false;
    }
    return host == "127.0.0.1" || iequals(host, "localhost");
}

std::optional<Reply> refuse_web_request(const RequestHead& head) {
    const bool foreign_host = head.multiple_hosts || (head.host && !is_loopback_authority(*head.host));
    if (head.has_origin || foreign_host) return Reply{403, TEXT_PLAIN_UTF8, WEB_PAGE_REFUSAL};
    return std::nullopt;
}

}  // namespace orvane::hub
