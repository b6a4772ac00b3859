// SHA-256 compression with the ARMv8 SHA-256 instructions (FIPS 180-4,
// section 6.2.2).
#pragma once

#include "crypto/sha256.h"

namespace signedlink {

// sha256_armv8_impl returns the ARMv8 path's table, or null when the
// processor lacks the SHA-256 instructions (or they are masked off for
// testing), and on processors other than 64-bit ARM.
[[nodiscard]] const Sha256Impl* sha256_armv8_impl();

}  // namespace signedlink
