/*
 * Builds a whole reply by appending to the caller's string, so what out already holds stays in
 * front of it. The status picks the reason phrase, and the version and keep-alive flags together
 * decide whether a connection header is needed.
 */
#include "reply_writer.hpp"

#include <charconv>

namespace orvane::hub::http1 {

std::string_view reason_phrase(unsigned status) noexcept {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        case 505: return "HTTP Version Not Supported";
        default: return "Unknown";
    }
}

void append_reply(std::string& out, const Reply& reply, std::string_view date, bool head_request,
                        bool keep_alive, bool http10) {
    char number[16];
    out += "HTTP/1.1 ";
    out.append(number, std::to_chars(number, number + sizeof number, reply.status).ptr);
    out += ' ';
    out += reason_phrase(reply.status);
    out += "\r\n";
    if (!reply.content_type.empty()) {
        out += "content-type: ";
        out += reply.content_type;
        out += "\r\n";
    }
    out += "content-length: ";
    // Written for a HEAD request too, where it gives the size of the body that is left out below.
    out.append(number, std::to_chars(number, number + sizeof number, reply.body_text().size()).ptr);
    out += "\r\n";
    // HTTP/1.0 closes by default and HTTP/1.1 stays open, so only the opposite choice is spelled
    // out.
    if (http10 && keep_alive) out += "connection: keep-alive\r\n";
    if (!http10 && !keep_alive) out += "connection: close\r\n";
    out += "date: ";
    out += date;
    // The second CRLF is the empty line that ends the headers, so a further header has to go in
    // above.
    out += "\r\n\r\n";
    if (!head_request) out += reply.body_text();
}

}  // namespace orvane::hub::http1
