// The request target as a server reads it: the path that routing matches and, for a target in
// absolute form ("http://127.0.0.1:47890/ping"), the authority that names the host. Pure.
//
// Forms:
//   origin form    "/ping?x"               path "/ping", no authority
//   absolute form  "http://host:port/ping" path "/ping", authority "host:port"
//   anything else  "*", "ping", ""          taken as a path, as the route table always has
// The query ("?...") and a fragment ("#...") are never part of the path; an empty path counts
// as "/". HTTP/2's :path is always origin form (or "*") and goes through the same reading.
#pragma once

#include <optional>
#include <string_view>

namespace orvane::hub {

struct RequestTarget {
    std::string_view path;                       // never empty; a view into the target
    std::optional<std::string_view> authority;   // absolute form only: "host" or "host:port"
};

// The 400 text for a target that begins with a URI scheme but is not a usable http URI.
inline constexpr const char* UNUSABLE_TARGET_TEXT = "Request target must be a path or an http:// URI";

// Reads `target`. Nothing for a target that starts with a URI scheme ("name:") yet is not
// "http://" (any letter case) followed by a non-empty authority without userinfo ("user@").
// The service speaks cleartext HTTP only, so an https or other URI names a resource it does
// not serve; an empty host or userinfo in an http URI is invalid for a server to act on.
std::optional<RequestTarget> parse_request_target(std::string_view target) noexcept;

// The path of a path-form target: up to the query or fragment, "/" when nothing is left.
std::string_view path_of(std::string_view target) noexcept;

}  // namespace orvane::hub
