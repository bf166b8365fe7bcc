#include "http_client.hpp"

#include "service_process.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <strings.h>

namespace orvane::e2e {

// Values keep the order in which they arrived, repeated headers included; an absent header gives
// an empty vector.
std::vector<std::string> Response::header_values(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [n, v] : headers) {
        if (strcasecmp(n.c_str(), name.c_str()) == 0) values.push_back(v);
    }
    return values;
}

namespace {

// libcurl may deliver a body in many pieces, hence the append. Returning anything but the full
// size would make it abort the transfer.
size_t on_body(char* data, size_t size, size_t n, void* user) {
    static_cast<Response*>(user)->body.append(data, size * n);
    return size * n;
}

// Called once per header line, status line and closing blank line included. "content-length: 64"
// is stored as the pair "content-length" and "64"; the blank line has no colon and is dropped.
size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* response = static_cast<Response*>(user);
    std::string line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        response->headers.clear();  // a 100 Continue came first
        return size * n;
    }
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        // For a value of spaces only, find_first_not_of gives npos and the erase leaves an empty
        // string.
        value.erase(0, value.find_first_not_of(' '));
        response->headers.emplace_back(line.substr(0, colon), value);
    }
    return size * n;
}

// The easy handle owns its connection cache, so the connection lives as long as this object.
struct Handle {
    CURL* curl = curl_easy_init();
    ~Handle() { curl_easy_cleanup(curl); }
};

// Sets up a transfer; the returned header list must outlive it.
curl_slist* prepare(CURL* curl, Protocol protocol, const Request& request, Response& response) {
    const std::string url = "http://127.0.0.1:47890" + request.path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION,
                     protocol == Protocol::http10   ? CURL_HTTP_VERSION_1_0
                     : protocol == Protocol::http11 ? CURL_HTTP_VERSION_1_1
                                                    : CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE);
    const bool sends_body = request.has_body || (request.method != "GET" && request.method != "HEAD");
    if (sends_body) {
        // Methods other than GET and HEAD always carry a (possibly empty) body with its length.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        // libcurl does not copy POSTFIELDS, so the request must outlive the transfer. The explicit
        // size lets a body contain zero bytes, where libcurl would otherwise use strlen.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    // CUSTOMREQUEST changes only the method word. Without NOBODY, libcurl would wait for the body
    // that a HEAD reply announces but never carries.
    curl_easy_setopt(curl, CURLOPT_NOBODY, request.method == "HEAD" ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_slist* headers = nullptr;
    for (const std::string& h : request.headers) headers = curl_slist_append(headers, h.c_str());
    if (sends_body) {
        bool sets_type = std::any_of(request.headers.begin(), request.headers.end(),
                                     [](const std::string& h) { return strncasecmp(h.c_str(), "content-type:", 13) == 0; });
        // A name with no value removes the header: here the form type libcurl adds to POSTFIELDS,
        // and below the Expect that could make it wait for a 100 Continue.
        if (!sets_type) headers = curl_slist_append(headers, "Content-Type:");
        headers = curl_slist_append(headers, "Expect:");
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    // The handle keeps this address, so the Response must not move until the transfer ends.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    // Keeps a proxy set in the environment from being used for the loopback address.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    return headers;
}

// Must run before the handle is cleaned up. An HTTP error such as 405 still counts as ok; the
// status stays 0 when no response came.
void finish(CURL* curl, CURLcode rc, Response& response) {
    response.ok = rc == CURLE_OK;
    if (!response.ok) response.error = curl_easy_strerror(rc);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
}

Response perform(CURL* curl, Protocol protocol, const Request& request) {
    Response response;
    curl_slist* headers = prepare(curl, protocol, request, response);
    const CURLcode rc = curl_easy_perform(curl);
    // The handle still points at the freed list, which is harmless because prepare() sets the
    // option again before each transfer.
    curl_slist_free_all(headers);
    finish(curl, rc, response);
    return response;
}

// HTTP/2 streams multiplexed on one connection. (This libcurl does not send a second
// request on a prior-knowledge connection it reuses one after another, so the streams go
// out together.)
std::vector<Response> multiplex(const std::vector<Request>& requests, long* connections) {
    CURLM* multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    // Sized once and never grown, because the handles hold pointers to the elements.
    std::vector<Response> responses(requests.size());
    std::vector<CURL*> handles;
    std::vector<curl_slist*> lists;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        CURL* curl = curl_easy_init();
        lists.push_back(prepare(curl, Protocol::h2c, requests[i], responses[i]));
        // Makes a transfer wait to share the connection being set up instead of opening another.
        curl_easy_setopt(curl, CURLOPT_PIPEWAIT, 1L);
        curl_easy_setopt(curl, CURLOPT_PRIVATE, &responses[i]);
        curl_multi_add_handle(multi, curl);
        handles.push_back(curl);
    }
    int running = 1;
    while (running > 0) {
        curl_multi_perform(multi, &running);
        if (running > 0) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    int left = 0;
    // Messages come in order of completion, so the private pointer leads back to the right
    // response.
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Response* response = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &response);
        finish(msg->easy_handle, msg->data.result, *response);
    }
    long total = 0;
    for (std::size_t i = 0; i < handles.size(); ++i) {
        // Each handle reports the connections its own transfer opened: three streams sharing one
        // give 1 + 0 + 0 = 1. It has to be read before the cleanup.
        long opened = 0;
        curl_easy_getinfo(handles[i], CURLINFO_NUM_CONNECTS, &opened);
        total += opened;
        curl_multi_remove_handle(multi, handles[i]);
        curl_easy_cleanup(handles[i]);
        curl_slist_free_all(lists[i]);
    }
    curl_multi_cleanup(multi);
    if (connections != nullptr) *connections = total;
    return responses;
}

}  // namespace

Response send(Protocol protocol, const Request& request) {
    Handle handle;
    return perform(handle.curl, protocol, request);
}

std::vector<Response> send_on_one_connection(Protocol protocol, const std::vector<Request>& requests,
                                             long* connections) {
    if (protocol == Protocol::h2c) return multiplex(requests, connections);
    // One handle for all requests lets libcurl reuse the connection; if the service closes it in
    // between, the total rises to 2.
    Handle handle;
    std::vector<Response> responses;
    long total = 0;
    for (const Request& r : requests) {
        responses.push_back(perform(handle.curl, protocol, r));
        long opened = 0;
        curl_easy_getinfo(handle.curl, CURLINFO_NUM_CONNECTS, &opened);
        total += opened;
    }
    if (connections != nullptr) *connections = total;
    return responses;
}

// A send may take only part of the bytes, so the rest is offered again. MSG_NOSIGNAL turns a
// closed peer into an error return instead of a SIGPIPE that would end the test process.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The deadline is fixed once, so data trickling in cannot extend it. The whole text is searched
// each time, which finds a marker split between two reads; bytes received after the marker are
// returned too.
std::string read_for(int fd, std::chrono::milliseconds limit, std::string_view stop_at) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (!stop_at.empty() && out.find(stop_at) != std::string::npos) return out;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return out;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return out;
        char buffer[16384];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string raw_exchange(const std::string& bytes, bool half_close, int timeout_ms) {
    const int fd = connect_service();
    if (fd < 0) return "<connect failed>";
    send_all(fd, bytes);
    // Ends the client's input while leaving its read side open for the reply.
    if (half_close) ::shutdown(fd, SHUT_WR);
    std::string received = read_for(fd, std::chrono::milliseconds(timeout_ms));
    ::close(fd);
    return received;
}

Request start_request(const std::string& json_body, const std::string& content_type) {
    Request r;
    r.method = "POST";
    r.path = "/start";
    r.body = json_body;
    r.has_body = true;
    // With an empty content_type no such header goes out at all, as prepare() also removes
    // libcurl's default.
    if (!content_type.empty()) r.headers.push_back("Content-Type: " + content_type);
    return r;
}

}  // namespace orvane::e2e
