// UTF-8 checks (RFC 3629).
#pragma once

#include <cstddef>
#include <string_view>


namespace signedlink {

// utf8_is_well_formed reports whether s is well-formed UTF-8 (RFC 3629): no
// overlong forms, no surrogates (ED A0 80 to ED BF BF), nothing above U+10FFFF,
// no stray or missing continuation bytes. U+0000 as the single byte 00 is
// well-formed here; callers that see NUL-terminated input never meet it.
[[nodiscard]] bool utf8_is_well_formed(std::string_view s);

// utf8_sequence_len returns the length (1 to 4) of the well-formed sequence
// that starts at s[i], i below s.size(), or 0 when none starts there.
[[nodiscard]] size_t utf8_sequence_len(std::string_view s, size_t i);

}  // namespace signedlink
