// Clients for the end-to-end tests: libcurl for well-formed traffic over each protocol,
// a raw socket for bytes no real client would send.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::e2e {

enum class Protocol { http10, http11, h2c };

inline const char* protocol_name(Protocol p) {
    switch (p) {
        case Protocol::http10: return "http10";
        case Protocol::http11: return "http11";
        case Protocol::h2c: return "h2c";
    }
    return "?";
}

struct Request {
    std::string method = "GET";
    std::string path = "/ping";
    std::vector<std::string> headers;  // "Name: value"; "Name:" removes one curl would add
    std::string body;
    bool has_body = false;
};

struct Response {
    long status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // names as received
    bool ok = false;                                            // the transfer itself worked
    std::string error;

    // Every value of a header (name compared case-insensitively).
    std::vector<std::string> header_values(const std::string& name) const;
};

// One request on a fresh connection.
Response send(Protocol protocol, const Request& request);

// Several requests over one connection: one after another over HTTP/1.x, as concurrent
// streams over h2c; `connections` tells how many connections curl opened in all.
std::vector<Response> send_on_one_connection(Protocol protocol, const std::vector<Request>& requests,
                                             long* connections = nullptr);

// Raw socket I/O on a connection of connect_service()'s. send_all sends every byte (false when
// the connection fails); read_for reads until the peer closes, `limit` passes or `stop_at`
// (when not empty) has been seen.
bool send_all(int fd, std::string_view bytes);
std::string read_for(int fd, std::chrono::milliseconds limit, std::string_view stop_at = {});

// Writes `bytes` to a new connection, half-closes it when asked, and returns everything the
// service sent until it closed the connection or `timeout_ms` passed.
std::string raw_exchange(const std::string& bytes, bool half_close = true, int timeout_ms = 5000);

// A convenience for a JSON start request.
Request start_request(const std::string& json_body, const std::string& content_type = "application/json");

}  // namespace orvane::e2e
