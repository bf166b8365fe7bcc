#include "request_head_builder.hpp"

#include "service/hub/ascii.hpp"

namespace orvane::hub {

namespace {

std::optional<std::string_view> view(const auto& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

}  // namespace

template <class Text>
void RequestHeadBuilder<Text>::request_line(std::string_view method, std::string_view target, bool http10) {
    method_ = Text(method);
    target_ = Text(target);
    http10_ = http10;
}

template <class Text>
void RequestHeadBuilder<Text>::field(std::string_view name, std::string_view value) {
    if (!name.empty() && name[0] == ':') {
        // nghttp2 has refused a request that repeats or misplaces a pseudo-header field.
        if (name == ":method") method_ = Text(value);
        else if (name == ":path") target_ = Text(value);
        else if (name == ":authority") authority_ = Text(value);
    } else if (iequals(name, "content-type")) {
        if (!content_type_) content_type_ = Text(value);
    } else if (iequals(name, "host")) {
        if (host_) second_host_ = true;
        else host_ = Text(value);
    } else if (iequals(name, "origin")) {
        has_origin_ = true;
    }
}

template <class Text>
RequestHead RequestHeadBuilder<Text>::head() const {
    RequestHead head;
    head.method = method_;
    head.target = target_;
    head.content_type = view(content_type_);
    head.host = authority_ ? view(authority_) : view(host_);
    head.multiple_hosts =
        second_host_ || (authority_ && host_ && std::string_view(*authority_) != std::string_view(*host_));
    head.has_origin = has_origin_;
    head.http10 = http10_;
    return head;
}

template class RequestHeadBuilder<std::string_view>;
template class RequestHeadBuilder<std::string>;

}  // namespace orvane::hub
