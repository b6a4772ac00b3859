// UTF-8 checks and the host VM's modified UTF-8 (JNI specification).
#pragma once

#include <cstddef>
#include <string_view>

#include "base/text.h"

namespace signedlink {

// utf8_is_well_formed reports whether s is well-formed UTF-8 (RFC 3629): no
// overlong forms, no surrogates (ED A0 80 to ED BF BF), nothing above U+10FFFF,
// no stray or missing continuation bytes. U+0000 as the single byte 00 is
// well-formed here; callers that see NUL-terminated input never meet it.
[[nodiscard]] bool utf8_is_well_formed(std::string_view s);

// modified_utf8_from writes well-formed UTF-8 text s in modified UTF-8: U+0000
// becomes C0 80, a character above U+FFFF becomes its two UTF-16 surrogates of
// three bytes each, and every other character keeps its bytes. A NUL byte is
// appended. Input that is not well-formed ends the process: no input reaches
// that, since every text the library hands out was checked or built here.
[[nodiscard]] Text modified_utf8_from(std::string_view s);

}  // namespace signedlink
