// The base64url encoder with SSSE3: 12 bytes to 16 characters per step, the
// alphabet applied with a register shuffle, so no memory index depends on the
// data.
#pragma once

#include "base/base64url.h"

namespace signedlink {

// base64url_ssse3_impl returns the SSSE3 encoder's table, or null when the
// processor lacks the byte shuffle (or it is masked off for testing), and on
// processors other than x86.
[[nodiscard]] const Base64urlImpl* base64url_ssse3_impl();

#if defined(__x86_64__) || defined(__i386__)
// base64url_ssse3_encode is the SSSE3 table's encoder, for a wider path that
// leaves it the end of its input; only for a processor with SSSE3.
void base64url_ssse3_encode(char* out, std::span<const uint8_t> in);
#endif

}  // namespace signedlink
