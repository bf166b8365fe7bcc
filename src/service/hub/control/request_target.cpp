#include "request_target.hpp"

#include <cstddef>

#include "service/hub/ascii.hpp"

namespace orvane::hub {

namespace {

// The length of a URI scheme followed by ":" at the start of `s`, or 0 when there is none.
// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
std::size_t scheme_length(std::string_view s) noexcept {
    if (s.empty() || !is_alpha(s[0])) return 0;
    for (std::size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == ':') return i;
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return 0;
    }
    return 0;
}

// The first of `set`'s bytes in `s`, or its size. A loop over a set of two or three bytes:
// std::string_view::find_first_of calls memchr on the set for every byte of `s`, which was a
// tenth of a keep-alive request's instructions.
std::size_t find_any(std::string_view s, std::string_view set) noexcept {
    for (std::size_t i = 0; i < s.size(); ++i) {
        for (const char c : set) {
            if (s[i] == c) return i;
        }
    }
    return s.size();
}

}  // namespace

std::string_view path_of(std::string_view target) noexcept {
    const std::string_view path = target.substr(0, find_any(target, "?#"));
    return path.empty() ? std::string_view("/") : path;
}

std::optional<RequestTarget> parse_request_target(std::string_view target) noexcept {
    const std::size_t scheme = scheme_length(target);
    if (scheme == 0) return RequestTarget{path_of(target), std::nullopt};

    if (!iequals(target.substr(0, scheme), "http")) return std::nullopt;
    std::string_view rest = target.substr(scheme + 1);
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);
    const std::size_t authority_end = find_any(rest, "/?#");
    const std::string_view authority = rest.substr(0, authority_end);
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    return RequestTarget{path_of(rest.substr(authority_end)), authority};
}

}  // namespace orvane::hub
