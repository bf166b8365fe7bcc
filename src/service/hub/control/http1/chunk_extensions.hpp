// chunk-ext = *( BWS ";" BWS chunk-ext-name [ BWS "=" BWS chunk-ext-val ] )
// chunk-ext-val = token / quoted-string
// quoted-string = DQUOTE *( qdtext / quoted-pair ) DQUOTE   (no control byte but HTAB)
#pragma once

#include <cstddef>
#include <string_view>

namespace orvane::hub::http1 {

// Checks the extensions of a chunk-size line. `line` runs from just after the chunk size to
// just before the line's CRLF. True when the whole of it is a valid extension list.
bool valid_chunk_extensions(std::string_view line) noexcept;

}  // namespace orvane::hub::http1
