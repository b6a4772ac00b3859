// AES-256-GCM sealing (NIST SP 800-38D) in one pass on x86-64: the AES-NI
// counter mode and the PCLMULQDQ GHASH of a message run in one function, the
// tag's mask, the last partial block and the lengths block in registers.
#pragma once

#include "crypto/aes_gcm.h"

namespace signedlink {

// aes_gcm_stitched_impl returns the stitched sealing table, which runs beside
// the AES-NI and PCLMULQDQ tables, or null when the processor lacks either
// (or they are masked off for testing), and on processors other than x86-64.
[[nodiscard]] const AesGcmSealImpl* aes_gcm_stitched_impl();

}  // namespace signedlink
