// SHA-256 compression with the x86 SHA extensions (FIPS 180-4, section 6.2.2).
// sha256rnds2 runs two rounds on the state split as (A,B,E,F) and (C,D,G,H);
// sha256msg1 and sha256msg2 extend the message schedule four words at a time.
// The state stays in two registers across all blocks of one call; the three
// single blocks of a keyed set-up run interleaved. The instructions take the
// same time whatever the data.
#include "crypto/sha256_shani.h"

#include "base/cpu_features.h"
#include "crypto/sha256_constants.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace signedlink {

#if defined(__x86_64__)
namespace {

#define SIGNEDLINK_SHANI_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Four rounds, number 4*group to 4*group+3, with message words msg: the low
// two words of msg + K feed the first rnds2, the high two the second, and
// (A,B,E,F) and (C,D,G,H) swap roles after each.
SIGNEDLINK_SHANI_TARGET inline void four_rounds(__m128i& abef, __m128i& cdgh, __m128i msg,
                                                int group) {
  const __m128i k =
      _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256RoundConstants + 4 * group));
  __m128i wk = _mm_add_epi32(msg, k);
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
  wk = _mm_shuffle_epi32(wk, 0x0e);
  abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
}

// next_words gives schedule words 4g..4g+3 from the four groups before them:
// W[t-16] + sigma0(W[t-15]) from msg1, plus W[t-7] taken across the last two
// groups, then sigma1(W[t-2]) added by msg2.
SIGNEDLINK_SHANI_TARGET inline __m128i next_words(__m128i m0, __m128i m1, __m128i m2, __m128i m3) {
  __m128i x = _mm_sha256msg1_epu32(m0, m1);
  x = _mm_add_epi32(x, _mm_alignr_epi8(m3, m2, 4));
  return _mm_sha256msg2_epu32(x, m3);
}

// The state in memory is A..H; the instructions want (A,B,E,F) and
// (C,D,G,H), each with its first-named word in the top lane.
struct Halves {
  __m128i abef, cdgh;
};

SIGNEDLINK_SHANI_TARGET inline Halves load_state(const uint32_t state[8]) {
  const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
  return {_mm_alignr_epi8(cdab, efgh, 8), _mm_blend_epi16(efgh, cdab, 0xf0)};
}

SIGNEDLINK_SHANI_TARGET inline void store_state(uint32_t state[8], Halves h) {
  const __m128i feba = _mm_shuffle_epi32(h.abef, 0x1b);
  const __m128i dchg = _mm_shuffle_epi32(h.cdgh, 0xb1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xf0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// compress runs one block through each of kLanes independent states, the
// lanes' rounds side by side: each lane's rounds form one chain of dependent
// sha256rnds2, so with several lanes the processor works on one while
// another waits. One lane is the plain compression of one block.
template <size_t kLanes>
SIGNEDLINK_SHANI_TARGET inline void compress(Halves (&h)[kLanes],
                                             const uint8_t* const (&blocks)[kLanes]) {
  // Each 32-bit word of the message is big-endian.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  Halves in[kLanes];
  __m128i m[kLanes][4];
  // Unrolled whole, so that every index is a constant and every word stays
  // in a register.
#pragma GCC unroll 4
  for (size_t s = 0; s < kLanes; ++s) {
    in[s] = h[s];
    const __m128i* p = reinterpret_cast<const __m128i*>(blocks[s]);
#pragma GCC unroll 4
    for (size_t i = 0; i < 4; ++i) m[s][i] = _mm_shuffle_epi8(_mm_loadu_si128(p + i), byte_swap);
  }
#pragma GCC unroll 16
  for (int g = 0; g < 16; ++g) {
#pragma GCC unroll 4
    for (size_t s = 0; s < kLanes; ++s) {
      __m128i* w = m[s];
      if (g >= 4) w[g & 3] = next_words(w[g & 3], w[(g + 1) & 3], w[(g + 2) & 3], w[(g + 3) & 3]);
      four_rounds(h[s].abef, h[s].cdgh, w[g & 3], g);
    }
  }
#pragma GCC unroll 4
  for (size_t s = 0; s < kLanes; ++s) {
    h[s].abef = _mm_add_epi32(h[s].abef, in[s].abef);
    h[s].cdgh = _mm_add_epi32(h[s].cdgh, in[s].cdgh);
  }
}

SIGNEDLINK_SHANI_TARGET void blocks_shani(uint32_t state[8], const uint8_t* blocks,
                                          size_t num_blocks) {
  // The state stays in two registers across all blocks.
  Halves h[1] = {load_state(state)};
  for (size_t n = 0; n < num_blocks; ++n, blocks += 64) {
    const uint8_t* const one[1] = {blocks};
    compress(h, one);
  }
  store_state(state, h[0]);
}

SIGNEDLINK_SHANI_TARGET void blocks_x3_shani(uint32_t states[kSha256NumLanes][8],
                                             const uint8_t* blocks) {
  Halves h[kSha256NumLanes];
  const uint8_t* lanes[kSha256NumLanes];
  for (size_t s = 0; s < kSha256NumLanes; ++s) {
    h[s] = load_state(states[s]);
    lanes[s] = blocks + kSha256BlockLen * s;
  }
  compress(h, lanes);
  for (size_t s = 0; s < kSha256NumLanes; ++s) store_state(states[s], h[s]);
}

#undef SIGNEDLINK_SHANI_TARGET

constexpr Sha256Impl kShani = {"sha-ni", blocks_shani, blocks_x3_shani, "interleaved"};

}  // namespace

const Sha256Impl* sha256_shani_impl() {
  // kCpuSha256 stands for the SHA extensions, CPUID.(EAX=7,ECX=0):EBX[29],
  // together with SSSE3 (pshufb, palignr) and SSE4.1 (pblendw).
  return cpu_has(kCpuSha256) ? &kShani : nullptr;
}

#else

const Sha256Impl* sha256_shani_impl() { return nullptr; }

#endif

}  // namespace signedlink
