#include "utf8.hpp"

namespace orvane::hub {

namespace {

constexpr Utf8Char invalid(std::size_t length) noexcept { return {U'\uFFFD', length, false}; }

// decode_utf8's body, kept inline for is_valid_utf8: that loop runs over every byte a launched
// program writes, and once inlined there the code point it does not use is never computed.
inline Utf8Char decode_at(std::string_view bytes, std::size_t at) noexcept {
    const auto b0 = static_cast<unsigned char>(bytes[at]);
    const std::size_t length = utf8_sequence_length(b0);
    if (length == 1) return {b0, 1, true};
    // A continuation byte, a two-byte lead that could only write U+0000-U+007F again, or a
    // four-byte lead past U+13FFFF.
    if (b0 < 0xC2 || b0 > 0xF4) return invalid(1);
    // Four leads allow only part of the second byte's range: the rest would be overlong, a
    // UTF-16 surrogate, or above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    switch (b0) {
        case 0xE0: low = 0xA0; break;
        case 0xED: high = 0x9F; break;
        case 0xF0: low = 0x90; break;
        case 0xF4: high = 0x8F; break;
        default: break;
    }
    const auto fits = [&](std::size_t k) {
        const auto b = static_cast<unsigned char>(bytes[at + k]);
        return k == 1 ? b >= low && b <= high : is_utf8_continuation(b);
    };
    // The whole sequence is there in the usual case, and its loop then tests no bound.
    if (bytes.size() - at < length) {
        // Cut off by the end: as many bytes as could still have begun the sequence.
        std::size_t k = 1;
        while (at + k < bytes.size() && fits(k)) ++k;
        return invalid(k);
    }
    char32_t code = b0 & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if (!fits(k)) return invalid(k);
        code = code << 6 | (static_cast<unsigned char>(bytes[at + k]) & 0x3Fu);
    }
    return {code, length, true};
}

}  // namespace

Utf8Char decode_utf8(std::string_view bytes, std::size_t at) noexcept { return decode_at(bytes, at); }

bool is_valid_utf8(std::string_view bytes) noexcept {
    for (std::size_t i = 0; i < bytes.size();) {
        // ASCII, nearly every byte a program writes, is passed over without decoding.
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const Utf8Char c = decode_at(bytes, i);
        if (!c.valid) return false;
        i += c.length;
    }
    return true;
}

}  // namespace orvane::hub
