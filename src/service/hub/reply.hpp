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
    std::string content_type;  // empty: no Content-Type header
    std::string body;
    // A large body shared read-only with its owner instead of copied (the log's text); when
    // set, it is the body and `body` is unused. Whoever sends the reply keeps it until sent.
    std::shared_ptr<const std::string> shared_body;

    std::string_view body_text() const noexcept {
        return shared_body ? std::string_view(*shared_body) : std::string_view(body);
    }
};

// Status 200, Content-Type "text/plain; charset=utf-8", the given text as body.
inline Reply text_reply(std::string text) {
    return Reply{200, TEXT_PLAIN_UTF8, std::move(text), nullptr};
}

}  // namespace orvane::hub
