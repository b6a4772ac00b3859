// ChaCha20's keystream eight blocks at a time in 32-byte registers, with the
// lane rotate of AVX-512 (AVX-512F and AVX-512VL on YMM registers).
#pragma once

#include "crypto/chacha20.h"

namespace signedlink {

// chacha20_avx512_impl returns the eight-block table, or null when the
// processor lacks the 32-byte lane rotate (or it is masked off for testing),
// and on processors other than x86-64.
[[nodiscard]] const ChaCha20Impl* chacha20_avx512_impl();

}  // namespace signedlink
