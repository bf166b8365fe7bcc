// Routes arbitrary request heads and bodies through the web-page gate, the route table and
// the refusal ranking. Whatever comes out must agree with the table: a route accepts only
// its own method and first path segment, nothing with an Origin gets past the gate, and a
// refusal is one of the statuses a refusal can have, with its text. A target in absolute
// form gets past only when it is an http URI naming the loopback host.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "service/hub/control/net/request_front.hpp"
#include "service/hub/control/request_target.hpp"
#include "service/hub/control/router.hpp"
#include "service/hub/control/web_origin.hpp"

namespace {

using namespace orvane::hub;

std::string_view first_segment(std::string_view target) {
    std::string_view path = target_path(target);
    if (!path.empty() && path[0] == '/') path.remove_prefix(1);
    return path.substr(0, path.find('/'));
}

const RouteEntry& entry_of(RouteId id) {
    for (const RouteEntry& e : ROUTE_TABLE) {
        if (e.id == id) return e;
    }
    std::abort();
}

// Past the web-page gate and the target check: no Origin, and an absolute-form target that
// is an http URI naming the loopback host.
void check_gate_passed(const RequestHead& head) {
    if (head.has_origin) std::abort();
    const std::optional<RequestTarget> target = parse_request_target(head.target);
    if (!target) std::abort();
    if (target->authority && !is_loopback_authority(*target->authority)) std::abort();
}

void check_accepted(const RequestHead& head, const Accepted& accepted) {
    const RouteEntry& e = entry_of(accepted.route);
    check_gate_passed(head);
    if (head.method != e.method || first_segment(head.target) != e.word) std::abort();
}

void check_refusal(const Reply& reply) {
    switch (reply.status) {
        case 403:
        case 405:
        case 415:
            break;
        case 400:
            if (!reply.body_text().starts_with("Request body ") && reply.body_text() != UNUSABLE_TARGET_TEXT)
                std::abort();
            break;
        default:
            std::abort();  // 404 loses to the 405 some route always gives; 200 is not a refusal
    }
    if (reply.body_text().empty()) std::abort();
}

std::string pick(FuzzedDataProvider& in, std::initializer_list<const char*> usual) {
    const std::size_t choice = in.ConsumeIntegralInRange<std::size_t>(0, usual.size());
    if (choice < usual.size()) return usual.begin()[choice];
    return in.ConsumeRandomLengthString(64);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string method = pick(in, {"GET", "POST", "HEAD", "PUT", "get"});
    const std::string target = in.ConsumeRandomLengthString(128);
    const bool with_type = in.ConsumeBool();
    const std::string content_type = pick(in, {"application/json", "application/json; charset=utf-8", "text/plain"});
    const bool with_host = in.ConsumeBool();
    const std::string host = pick(in, {"127.0.0.1:47890", "localhost", "example.test", "localhost:9000"});
    RequestHead head;
    head.method = method;
    head.target = target;
    if (with_type) head.content_type = content_type;
    if (with_host) head.host = host;
    head.has_origin = in.ConsumeBool();
    head.multiple_hosts = in.ConsumeBool();
    head.http10 = in.ConsumeBool();
    const bool body_failed = in.ConsumeBool();
    const std::string body = in.ConsumeRemainingBytesAsString();

    HeadOutcome outcome = orvane::hub::net::RequestFront::head(head);
    if (auto* accepted = std::get_if<Accepted>(&outcome)) {
        if (accepted->route == RouteId::Start) std::abort();  // a start is never accepted without its body
        check_accepted(head, *accepted);
        return 0;
    }
    if (auto* reply = std::get_if<Reply>(&outcome)) {
        check_refusal(*reply);
        return 0;
    }
    const NeedsBody& pending = std::get<NeedsBody>(outcome);
    check_gate_passed(head);
    if (head.method != "POST" || first_segment(head.target) != "start") std::abort();
    const BodyResult result = body_failed ? BodyResult(orvane::unexpected{std::string("body too large")})
                                          : BodyResult(std::string_view(body));
    BodyOutcome finished = orvane::hub::net::RequestFront::body(head, pending, result);
    if (auto* accepted = std::get_if<Accepted>(&finished)) {
        if (body_failed || accepted->route != RouteId::Start) std::abort();
        check_accepted(head, *accepted);
        return 0;
    }
    check_refusal(std::get<Reply>(finished));
    return 0;
}
