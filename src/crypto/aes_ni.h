// AES-256 encryption (FIPS 197) with the x86 AES-NI instructions: key
// expansion with aeskeygenassist and counter mode with eight blocks in flight.
#pragma once

#include "crypto/aes.h"

namespace signedlink {

// aes_ni_impl returns the AES-NI path's table, or null when the processor
// lacks hardware AES (or it is masked off for testing), and on processors
// other than x86.
[[nodiscard]] const AesImpl* aes_ni_impl();

#if defined(__x86_64__)
// kAesNi is the table aes_ni_impl returns where the processor has AES-NI:
// the stitched AES-GCM path runs only beside it.
extern const AesImpl kAesNi;
#endif

}  // namespace signedlink
