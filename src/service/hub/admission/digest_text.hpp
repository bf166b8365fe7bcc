// The texts of the digest check: the digest's rendering, the comparison and the refusal.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvane::hub {

// Two lowercase hexadecimal characters per byte, high nibble first, bytes in order.
std::string hex_text(std::span<const std::uint8_t> bytes);

// True only when `digest_text` is exactly 64 bytes and equal, byte for byte, to `allowed`:
// no case folding, so an allowed digest written with capitals never matches.
bool digest_matches(std::string_view digest_text, std::string_view allowed);

// The start reply for a file that is not the allowed program; `digest_text` is empty when
// the file could not be read.
std::string refusal_message(std::string_view digest_text, std::string_view allowed);

}  // namespace orvane::hub
