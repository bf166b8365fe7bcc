#include "media_type.hpp"

#include <cstddef>

#include "service/hub/ascii.hpp"

namespace orvane::hub {
namespace {

// RFC 7230 tchar.
bool is_token_char(unsigned char b) noexcept {
    if (is_alnum(static_cast<char>(b))) return true;
    switch (b) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
        case '-': case '.': case '^': case '_': case '`': case '|': case '~':
            return true;
        default:
            return false;
    }
}

class media_type_reader {
public:
    explicit media_type_reader(std::string_view s) noexcept : s_(s) {}

    bool at_end() const noexcept { return i_ >= s_.size(); }
    unsigned char peek() const noexcept { return static_cast<unsigned char>(s_[i_]); }

    std::string_view token() noexcept {
        const std::size_t start = i_;
        while (!at_end() && is_token_char(peek())) ++i_;
        return s_.substr(start, i_ - start);
    }

    bool take(char b) noexcept {
        if (at_end() || s_[i_] != b) return false;
        ++i_;
        return true;
    }

    // A quoted string, the opening quote already taken: qdtext and quoted-pairs up to the
    // closing quote. Every byte here is already printable ASCII or tab.
    bool quoted_rest() noexcept {
        while (!at_end()) {
            const unsigned char b = peek();
            ++i_;
            if (b == '"') return true;
            if (b == '\\') {
                if (at_end()) return false;
                ++i_;
            }
        }
        return false;
    }

    // "name=value" pairs, each after a ";" that only spaces may follow. A ";" with only
    // spaces after it ends the value cleanly.
    bool parameters() noexcept {
        while (!at_end()) {
            if (!take(';')) return false;
            while (take(' ')) {
            }
            if (at_end()) return true;
            if (token().empty() || !take('=')) return false;
            if (take('"')) {
                if (!quoted_rest()) return false;
            } else if (token().empty()) {
                return false;
            }
        }
        return true;
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
};

bool all_header_text(std::string_view value) noexcept {
    for (const char ch : value) {
        const auto b = static_cast<unsigned char>(ch);
        if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
    }
    return true;
}

}  // namespace

bool is_json_media_type(std::string_view value) noexcept {
    if (!all_header_text(value)) return false;
    media_type_reader r(value);
    const std::string_view type = r.token();
    if (type.empty() || !r.take('/')) return false;
    std::string_view subtype = r.token();
    if (subtype.empty() || !r.parameters()) return false;
    // The subtype ends at its last '+': application/json+x counts as json,
    // application/problem+json does not.
    if (const std::size_t plus = subtype.rfind('+'); plus != std::string_view::npos) subtype = subtype.substr(0, plus);
    return iequals(type, "application") && iequals(subtype, "json");
}

}  // namespace orvane::hub
