// Frames after the HTTP/2 preface through the nghttp2 glue. Besides the sanitizers and the
// harness's end-of-session check, everything written back must itself parse as frames.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/hub/control/net/http2_session.hpp"
#include "session_harness.hpp"

namespace {

void check_frames(std::string_view out) {
    while (!out.empty()) {
        if (out.size() < 9) std::abort();
        const std::size_t length = (static_cast<unsigned char>(out[0]) << 16) |
                                   (static_cast<unsigned char>(out[1]) << 8) | static_cast<unsigned char>(out[2]);
        if (out.size() < 9 + length) std::abort();
        out.remove_prefix(9 + length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(orvane::hub::net::H2_PREFACE);
    input.append(reinterpret_cast<const char*>(data), size);
    check_frames(orvane::fuzz::run_session(input));
    return 0;
}
