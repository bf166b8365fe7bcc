// A reply built whole in memory: the HTTP layer adds content-length and date.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace orvane::hub {

inline constexpr const char* TEXT_PLAIN_UTF8 = "text/plain; charset=utf-8";
inline constexpr const char* TEXT_PLAIN = "text/plain";

struct Reply {
    unsigned status = 200;
    // Empty: no Content-Type header. Always one of the constants above (or another text that
    // outlives every reply): a view, so a reply costs no allocation for it.
    std::string_view content_type;
    std::string body;
    // A large body shared read-only with its owner instead of copied (the log's text); when
    // set, it is the body and `body` is unused. Whoever sends the reply keeps it until sent.
    std::shared_ptr<const std::string> shared_body{};

    std::string_view body_text() const noexcept {
        return shared_body ? std::string_view(*shared_body) : std::string_view(body);
    }
};

// A body that outlives every reply (a constant, or text owned by the route handlers) lent
// without a copy, so such a reply costs no allocation.
inline std::shared_ptr<const std::string> lent_body(const std::string& text) {
    return std::shared_ptr<const std::string>(std::shared_ptr<const void>(), &text);
}

// Status 200, Content-Type "text/plain; charset=utf-8", the given text as body.
inline Reply text_reply(std::string text) {
    return Reply{200, TEXT_PLAIN_UTF8, std::move(text), nullptr};
}

}  // namespace orvane::hub
