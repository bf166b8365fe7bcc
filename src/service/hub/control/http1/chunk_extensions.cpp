#include "chunk_extensions.hpp"

#include "syntax.hpp"

namespace orvane::hub::http1 {

namespace {

bool is_bws(char c) noexcept { return c == ' ' || c == '\t'; }

}  // namespace

bool valid_chunk_extensions(std::string_view line) noexcept {
    std::size_t at = 0;
    const std::size_t end = line.size();
    const auto skip_bws = [&] {
        while (at < end && is_bws(line[at])) ++at;
    };
    const auto skip_token = [&] {
        const std::size_t first = at;
        while (at < end && is_token_char(line[at])) ++at;
        return at > first;
    };
    while (at < end) {
        skip_bws();
        if (at == end || line[at] != ';') return false;
        ++at;
        skip_bws();
        if (!skip_token()) return false;  // the name
        const std::size_t name_end = at;
        skip_bws();
        if (at == end) return at == name_end;  // a name without a value ends the line
        if (line[at] == ';') continue;
        if (line[at] != '=') return false;
        ++at;
        skip_bws();
        if (at < end && line[at] == '"') {
            // quoted-string: HTAB, SP, visible ASCII and obs-text, a backslash escaping the next
            // of those. A control byte (a bare LF, NUL...) is refused like any malformed line:
            // another reader might end the line or the string there.
            ++at;
            for (;;) {
                if (at == end) return false;
                if (line[at] == '"') break;
                if (line[at] == '\\' && ++at == end) return false;
                if (!is_value_char(line[at])) return false;
                ++at;
            }
            ++at;
        } else if (!skip_token()) {
            return false;
        }
    }
    return true;
}

}  // namespace orvane::hub::http1
