// RequestHeadBuilder: the one place where the fields of a request become its RequestHead,
// for HTTP/1.x and HTTP/2 alike, so the web-page check sees the same head whichever
// version carried the request. Pure: fields in, a RequestHead out.
//
// The rules:
//   - the first Content-Type field is the request's; later ones are ignored;
//   - the first Host field names the host; a second one marks the request multiple_hosts;
//   - any Origin field sets has_origin;
//   - HTTP/2's :authority names the host in place of Host, and a Host beside it that says
//     otherwise marks the request multiple_hosts;
//   - field names compare without regard to ASCII case (HTTP/2 sends them lower case).
//
// Usage, HTTP/1.x (the views point into the parser, which outlives the head):
//
//   RequestHeadBuilder<std::string_view> builder;
//   builder.request_line(req.method_string(), req.target(), req.version() < 11);
//   for (const auto& field : req) builder.field(field.name_string(), field.value());
//   const RequestHead head = builder.head();
//
// Usage, HTTP/2 (nghttp2's buffers end with each callback, so the builder keeps copies):
//
//   RequestHeadBuilder<std::string> builder;         // one per stream
//   builder.field(":method", "GET");                  // for each header as it arrives
//   ...
//   const RequestHead head = builder.head();          // views into `builder`
//
// head() may be called any number of times; its views live as long as the builder (and, for
// std::string_view, as long as what it was fed).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "request_head.hpp"

namespace orvane::hub {

// `Text` is std::string_view when the fed bytes outlive the builder, std::string when not.
template <class Text>
class RequestHeadBuilder {
public:
    // HTTP/1.x: the request line's method and target, and whether it said HTTP/1.0.
    void request_line(std::string_view method, std::string_view target, bool http10);

    // One header field as received. Pseudo-header fields (":method", ":path", ":authority")
    // come from HTTP/2 only; an HTTP/1.x parser never yields a name with ":". Fields that
    // do not shape the head are ignored.
    void field(std::string_view name, std::string_view value);

    // The method as received so far ("" before the request line or ":method").
    std::string_view method() const noexcept { return method_; }

    RequestHead head() const;

private:
    Text method_{};
    Text target_{};
    std::optional<Text> authority_;
    std::optional<Text> host_;
    std::optional<Text> content_type_;
    bool second_host_ = false;
    bool has_origin_ = false;
    bool http10_ = false;
};

extern template class RequestHeadBuilder<std::string_view>;
extern template class RequestHeadBuilder<std::string>;

}  // namespace orvane::hub
