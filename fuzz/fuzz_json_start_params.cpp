// Feeds arbitrary bodies to the start-body decoder. Besides the sanitizers, it checks what
// every answer must satisfy: a refusal names a position inside the body, and a body that
// decodes is valid JSON, so it must also pass as the value of a member that is skipped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/hub/admission/json/start_params_decoder.hpp"

namespace {

void check_position(std::string_view body, const std::string& fault) {
    const std::size_t at = fault.rfind(" at line ");
    const std::size_t column_at = fault.rfind(" column ");
    if (at == std::string::npos || column_at == std::string::npos || column_at < at) std::abort();
    const unsigned long line = std::stoul(fault.substr(at + 9));
    const unsigned long column = std::stoul(fault.substr(column_at + 8));
    unsigned long lines = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\n') continue;
        ++lines;
        if (lines == line) line_start = i + 1;
    }
    if (line < 1 || line > lines) std::abort();
    const std::size_t line_end = body.find('\n', line_start);
    const std::size_t line_length = (line_end == std::string_view::npos ? body.size() : line_end) - line_start;
    if (column > line_length) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto params = orvane::hub::decode_start_params(body);
    if (!params) {
        check_position(body, params.error());
        return 0;
    }
    const std::string wrapped = "{\"x\":" + std::string(body) + ",\"path\":\"\",\"arg\":\"\"}";
    if (!orvane::hub::decode_start_params(wrapped)) std::abort();
    return 0;
}
