#include "digest_text.hpp"

namespace orvane::hub {

std::string hex_text(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

bool digest_matches(std::string_view digest_text, std::string_view allowed) {
    return digest_text.size() == 64 && digest_text == allowed;
}

std::string refusal_message(std::string_view digest_text, std::string_view allowed) {
    std::string out = "The SHA256 hash of the program requesting execution is: ";
    out += digest_text;
    out += ". The helper program only allows execution of applications with the SHA256 hash: ";
    out += allowed;
    out += '.';
    return out;
}

}  // namespace orvane::hub
