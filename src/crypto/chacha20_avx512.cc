// ChaCha20 (RFC 8439) eight blocks at a time: each 32-byte register holds one
// state word of eight blocks, whose counters differ by 0 to 7. AVX-512VL
// gives a rotate of each lane in one instruction (vprold; SSE2 and AVX2 take
// three, or a byte shuffle) and 32 registers, so the sixteen words and the
// temporaries of the rounds never leave them; the registers are 32 bytes, not
// 64, so that processors that slow down for 64-byte work do not. The rounds
// are the shared ones (chacha20_rounds.h), compiled inside this file's target
// region; nothing else in the file needs the instructions.
#include "crypto/chacha20_avx512.h"

#include <cstddef>
#include <cstdint>

#include "base/cpu_features.h"
#include "base/memory.h"

#if defined(__x86_64__)
#include <immintrin.h>

// Needs AVX-512F and AVX-512VL: CPUID.(EAX=7,ECX=0):EBX[16] and EBX[31], with
// the opmask and upper ZMM state saved by the operating system (kCpuWideRotate).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,avx512f,avx512vl"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512vl")
#endif

#include "crypto/chacha20_rounds.h"

namespace signedlink {
namespace {

struct Avx512Lanes {
  static __m256i splat(uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
  static __m256i counters() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
  static __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
  static __m256i eor(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
  template <int N>
  static __m256i rotl(__m256i v) {
    return _mm256_rol_epi32(v, N);
  }
};

void avx512_chunk(uint8_t* out, const uint32_t state[16]) {
  // No array here is kept in memory: the sixteen words and the temporaries
  // of the rounds fit in the 32 registers, so nothing secret is left on the
  // stack and there is nothing to wipe.
  __m256i x[16];
  chacha20_block_words<Avx512Lanes>(x, state);
  // Words 4j to 4j + 3 of the eight blocks, turned into 16 bytes of one
  // block per 16-byte half (a 4 x 4 transpose in each half: blocks k and
  // k + 4 in the register for k), then two such registers (words 0-3 and 4-7,
  // or 8-11 and 12-15) joined into 32 bytes of a block.
  __m256i rows[4][4];
  for (int j = 0; j < 4; ++j) {
    const __m256i ab_lo = _mm256_unpacklo_epi32(x[4 * j], x[4 * j + 1]);
    const __m256i cd_lo = _mm256_unpacklo_epi32(x[4 * j + 2], x[4 * j + 3]);
    const __m256i ab_hi = _mm256_unpackhi_epi32(x[4 * j], x[4 * j + 1]);
    const __m256i cd_hi = _mm256_unpackhi_epi32(x[4 * j + 2], x[4 * j + 3]);
    rows[j][0] = _mm256_unpacklo_epi64(ab_lo, cd_lo);
    rows[j][1] = _mm256_unpackhi_epi64(ab_lo, cd_lo);
    rows[j][2] = _mm256_unpacklo_epi64(ab_hi, cd_hi);
    rows[j][3] = _mm256_unpackhi_epi64(ab_hi, cd_hi);
  }
  for (size_t k = 0; k < 4; ++k) {
    for (size_t half = 0; half < 2; ++half) {
      const __m256i first = rows[2 * half][k], second = rows[2 * half + 1][k];
      uint8_t* at = out + k * kChaCha20BlockLen + 32 * half;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm256_permute2x128_si256(first, second, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 4 * kChaCha20BlockLen),
                          _mm256_permute2x128_si256(first, second, 0x31));
    }
  }
}

constexpr ChaCha20Impl kAvx512 = {"avx512vl", 8, avx512_chunk};
static_assert(kAvx512.num_blocks <= kChaCha20MaxChunkBlocks);

}  // namespace
}  // namespace signedlink

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// The getter runs on any processor, so it stands outside the target region.
namespace signedlink {

const ChaCha20Impl* chacha20_avx512_impl() { return cpu_has(kCpuWideRotate) ? &kAvx512 : nullptr; }

}  // namespace signedlink

#else

namespace signedlink {

const ChaCha20Impl* chacha20_avx512_impl() { return nullptr; }

}  // namespace signedlink

#endif
