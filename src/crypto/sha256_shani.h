// SHA-256 compression with the x86 SHA extensions (FIPS 180-4, section 6.2.2).
// The processor check lives here: callers ask for the table and get null
// when the processor cannot run it.
#pragma once

#include "crypto/sha256.h"

namespace signedlink {

// sha256_shani_impl returns the SHA-instruction path's table, or null when
// the processor lacks the SHA-256 instructions (or they are masked off for
// testing), and on processors other than x86.
[[nodiscard]] const Sha256Impl* sha256_shani_impl();

}  // namespace signedlink
