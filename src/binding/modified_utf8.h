// The host VM's modified UTF-8 (JNI specification): U+0000 as C0 80 and a
// character above U+FFFF as its two UTF-16 surrogates of three bytes each,
// every other character as in UTF-8. The binding hands the VM every result
// string in it.
#pragma once

#include <string_view>

#include "base/text.h"

namespace signedlink {

// modified_utf8_from writes well-formed UTF-8 text s in modified UTF-8, with
// a NUL byte appended. Input that is not well-formed ends the process: no
// input reaches that, since every text the library hands out was checked or
// built here.
[[nodiscard]] Text modified_utf8_from(std::string_view s);

// is_own_modified_utf8 reports whether the modified UTF-8 of well-formed text
// s is s itself: no U+0000 and nothing above U+FFFF (no lead byte F0 to F4).
[[nodiscard]] bool is_own_modified_utf8(std::string_view s);

namespace modified_utf8_detail {

// The forms of is_own_modified_utf8, for the tests to call each directly:
// eight bytes at a time (every processor), and sixteen at a time over SSE2 on
// x86-64 and x86 or NEON on arm64 (part of those ABIs' baseline, so chosen at
// compile time), where the build has them.
[[nodiscard]] bool is_own_words(std::string_view s);
#if defined(__SSE2__) || (defined(__aarch64__) && defined(__ARM_NEON))
#define SIGNEDLINK_MODIFIED_UTF8_VECTOR 1
[[nodiscard]] bool is_own_vector(std::string_view s);
#endif

}  // namespace modified_utf8_detail

}  // namespace signedlink
