// Requests that a web page in a local browser could have sent are refused before routing:
// any page can reach 127.0.0.1, and with DNS rebinding it can also read the replies.
// Native clients send no Origin and name the loopback host, so they are not affected.
#pragma once

#include <optional>
#include <string_view>

#include "reply.hpp"
#include "request_head.hpp"
#include "request_target.hpp"

namespace orvane::hub {

inline constexpr const char* WEB_PAGE_REFUSAL = "Requests from web pages are not accepted";

// True for "127.0.0.1" or "localhost" (any case), optionally followed by ":" and a port
// (1 or more digits, at most 65535). "[::1]" is not accepted: the service listens on
// 127.0.0.1 only, so no client reaches it by that name.
bool is_loopback_authority(std::string_view authority) noexcept;

// The 403 refusal when the request carries an Origin header, more than one Host header, or
// names another host in its Host header or its absolute-form target; nothing when it may go
// on to routing. A request without a host is accepted.
std::optional<Reply> refuse_web_request(const RequestHead& head);
// The same with the target already read by parse_request_target(head.target).
std::optional<Reply> refuse_web_request(const RequestHead& head, const std::optional<RequestTarget>& target);

}  // namespace orvane::hub
