// The content id check of a mint: an id that is empty once the Unicode
// White_Space characters are stripped from both of its ends is refused.
#pragma once

#include <string_view>

namespace signedlink {

// content_id_is_blank reports whether id consists only of the 25 White_Space
// code points (U+0009 to U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000 to
// U+200A, U+2028, U+2029, U+202F, U+205F, U+3000), or is empty. Other
// invisible characters, such as U+200B, U+180E and U+FEFF, are not blank.
[[nodiscard]] bool content_id_is_blank(std::string_view id);

}  // namespace signedlink
