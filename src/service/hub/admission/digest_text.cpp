/*
 * Renders digest bytes as text, tests that text against the allowed one and words the refusal; no
 * state is shared.
 */
#include "digest_text.hpp"

#include "service/hub/ascii.hpp"

namespace orvane::hub {

std::string hex_text(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out.push_back(hex_digit(b >> 4u));
        out.push_back(hex_digit(b));
    }
    return out;
}

bool digest_matches(std::string_view digest_text, std::string_view allowed) {
    // The length test keeps an empty text, from an unreadable file, from matching an empty
    // `allowed`.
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
