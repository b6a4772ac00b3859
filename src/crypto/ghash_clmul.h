// GHASH (NIST SP 800-38D, section 6.4) with the x86 carry-less multiply
// instruction, eight or four blocks per reduction.
#pragma once

#include "crypto/ghash.h"

namespace signedlink {

// ghash_clmul_impl returns the PCLMULQDQ path's table, or null when the
// processor lacks the carry-less multiply (or it is masked off for testing),
// and on processors other than x86.
[[nodiscard]] const GhashImpl* ghash_clmul_impl();

#if defined(__x86_64__)
// kGhashClmul is the table ghash_clmul_impl returns where the processor has
// the instruction: the stitched AES-GCM path runs only beside it.
extern const GhashImpl kGhashClmul;
#endif

}  // namespace signedlink
