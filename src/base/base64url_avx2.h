// The base64url encoder with AVX2: two 12-byte groups, 32 characters, per
// step, the SSSE3 encoder's arithmetic in each 16-byte half of a 32-byte
// register, so no memory index depends on the data.
#pragma once

#include "base/base64url.h"

namespace signedlink {

// base64url_avx2_impl returns the AVX2 encoder's table, or null when the
// processor lacks the 32-byte shuffle or SSSE3 (or either is masked off for
// testing), and on processors other than x86-64.
[[nodiscard]] const Base64urlImpl* base64url_avx2_impl();

}  // namespace signedlink
