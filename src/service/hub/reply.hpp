// A reply built whole in memory: the HTTP layer adds content-length and date.
#pragma once

#include <string>

namespace orvane::hub {

inline constexpr const char* TEXT_PLAIN_UTF8 = "text/plain; charset=utf-8";
inline constexpr const char* TEXT_PLAIN = "text/plain";

struct Reply {
    unsigned status = 200;
    std::string content_type;  // empty: no Content-Type header
    std::string body;
};

// Status 200, Content-Type "text/plain; charset=utf-8", the given text as body.
inline Reply text_reply(std::string text) {
    return Reply{200, TEXT_PLAIN_UTF8, std::move(text)};
}

}  // namespace orvane::hub
