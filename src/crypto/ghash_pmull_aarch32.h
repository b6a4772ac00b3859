// GHASH (NIST SP 800-38D, section 6.4) with the ARMv8 VMULL.P64 carry-less
// multiply in AArch32 state, for 32-bit ARM: eight, four, two or one blocks
// per reduction.
#pragma once

#include "crypto/ghash.h"

namespace signedlink {

// ghash_pmull_aarch32_impl returns the AArch32 path's table, or null when
// the processor lacks the 64-bit carry-less multiply (or it is masked off for
// testing), and on processors other than 32-bit ARM.
[[nodiscard]] const GhashImpl* ghash_pmull_aarch32_impl();

}  // namespace signedlink
