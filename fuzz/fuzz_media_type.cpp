// Feeds arbitrary Content-Type values to the gate. Whatever passes must at least begin
// with application/json in some letter case.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/hub/control/media_type.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    if (!orvane::hub::is_json_media_type(value)) return 0;
    constexpr std::string_view prefix = "application/json";
    if (value.size() < prefix.size()) std::abort();
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(value[i])) != prefix[i]) std::abort();
    }
    return 0;
}
