// AES-256 encryption (FIPS 197) with the ARMv8 AESE and AESMC instructions in
// AArch32 state, for 32-bit ARM: counter mode with four blocks in flight.
#pragma once

#include "crypto/aes.h"

namespace signedlink {

// aes_aarch32_impl returns the AArch32 path's table, or null when the
// processor lacks hardware AES (or it is masked off for testing), and on
// processors other than 32-bit ARM.
[[nodiscard]] const AesImpl* aes_aarch32_impl();

}  // namespace signedlink
