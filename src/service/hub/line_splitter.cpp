#include "line_splitter.hpp"

#include <cstdint>

namespace orvane::hub {

bool is_valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            if (b == 0xE0) lo = 0xA0;       // overlong
            if (b == 0xED) hi = 0x9F;       // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0) lo = 0x90;       // overlong
            if (b == 0xF4) hi = 0x8F;       // above U+10FFFF
        } else {
            return false;
        }
        if (n - i < len) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

std::optional<std::string> LineSplitter::take_line(std::string line, bool had_lf) {
    if (!is_valid_utf8(line)) {
        stopped_ = true;
        pending_.clear();
        pending_.shrink_to_fit();
        return std::nullopt;
    }
    if (had_lf) {
        line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    return line;
}

std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
    std::vector<std::string> lines;
    while (!stopped_ && !bytes.empty()) {
        const auto lf = bytes.find('\n');
        if (lf == std::string_view::npos) {
            pending_.append(bytes);
            break;
        }
        pending_.append(bytes.substr(0, lf + 1));
        bytes.remove_prefix(lf + 1);
        std::string line = std::move(pending_);
        pending_.clear();
        if (auto done = take_line(std::move(line), true)) lines.push_back(std::move(*done));
    }
    return lines;
}

std::optional<std::string> LineSplitter::finish() {
    if (stopped_ || pending_.empty()) return std::nullopt;
    std::string line = std::move(pending_);
    pending_.clear();
    return take_line(std::move(line), false);
}

}  // namespace orvane::hub
