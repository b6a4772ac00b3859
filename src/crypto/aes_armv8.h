// AES-256 encryption (FIPS 197) with the ARMv8 AESE and AESMC instructions:
// counter mode with eight blocks in flight.
#pragma once

#include "crypto/aes.h"

namespace signedlink {

// aes_armv8_impl returns the ARMv8 path's table, or null when the processor
// lacks hardware AES (or it is masked off for testing), and on processors
// other than 64-bit ARM.
[[nodiscard]] const AesImpl* aes_armv8_impl();

}  // namespace signedlink
