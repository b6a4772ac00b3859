// SHA-256 compression with the ARMv8 SHA-256 instructions in AArch32 state,
// for 32-bit ARM (FIPS 180-4, section 6.2.2).
#pragma once

#include "crypto/sha256.h"

namespace signedlink {

// sha256_aarch32_impl returns the AArch32 path's table, or null when the
// processor lacks the SHA-256 instructions (or they are masked off for
// testing), and on processors other than 32-bit ARM.
[[nodiscard]] const Sha256Impl* sha256_aarch32_impl();

}  // namespace signedlink
