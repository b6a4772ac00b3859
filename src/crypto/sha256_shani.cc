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
SIGNEDLINK_SHANI_TARGET inline __m128i next_words(__m128i m0, __m128i m1, __m128i m2,
                                                  __m128i m3) {
  __m128i x = _mm_sha256msg1_epu32(m0, m1);
  x = _mm_add_epi32(x, _mm_alignr_epi8(m3, m2, 4));
  return _mm_sha256msg2_epu32(x, m3);
}

SIGNEDLINK_SHANI_TARGET void blocks_shani(uint32_t state[8], const uint8_t* blocks,
                                          size_t num_blocks) {
  // Each 32-bit word of the message is big-endian.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

  // state[0..7] is A..H; the instructions want (A,B,E,F) and (C,D,G,H), each
  // with its first-named word in the top lane.
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xf0);

  for (size_t n = 0; n < num_blocks; ++n, blocks += 64) {
    const __m128i abef_in = abef;
    const __m128i cdgh_in = cdgh;
    const __m128i* p = reinterpret_cast<const __m128i*>(blocks);
    __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(p + 0), byte_swap);
    __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(p + 1), byte_swap);
    __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(p + 2), byte_swap);
    __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(p + 3), byte_swap);
    four_rounds(abef, cdgh, m0, 0);
    four_rounds(abef, cdgh, m1, 1);
    four_rounds(abef, cdgh, m2, 2);
    four_rounds(abef, cdgh, m3, 3);
    m0 = next_words(m0, m1, m2, m3);
    four_rounds(abef, cdgh, m0, 4);
    m1 = next_words(m1, m2, m3, m0);
    four_rounds(abef, cdgh, m1, 5);
    m2 = next_words(m2, m3, m0, m1);
    four_rounds(abef, cdgh, m2, 6);
    m3 = next_words(m3, m0, m1, m2);
    four_rounds(abef, cdgh, m3, 7);
    m0 = next_words(m0, m1, m2, m3);
    four_rounds(abef, cdgh, m0, 8);
    m1 = next_words(m1, m2, m3, m0);
    four_rounds(abef, cdgh, m1, 9);
    m2 = next_words(m2, m3, m0, m1);
    four_rounds(abef, cdgh, m2, 10);
    m3 = next_words(m3, m0, m1, m2);
    four_rounds(abef, cdgh, m3, 11);
    m0 = next_words(m0, m1, m2, m3);
    four_rounds(abef, cdgh, m0, 12);
    m1 = next_words(m1, m2, m3, m0);
    four_rounds(abef, cdgh, m1, 13);
    m2 = next_words(m2, m3, m0, m1);
    four_rounds(abef, cdgh, m2, 14);
    m3 = next_words(m3, m0, m1, m2);
    four_rounds(abef, cdgh, m3, 15);
    abef = _mm_add_epi32(abef, abef_in);
    cdgh = _mm_add_epi32(cdgh, cdgh_in);
  }

  // Back to A..H in memory order.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
  dcba = _mm_blend_epi16(feba, dchg, 0xf0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), hgfe);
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

// blocks_x3_shani compresses three single blocks with their rounds side by
// side: each block's rounds form one chain of dependent sha256rnds2, so with
// three the processor works on one while another waits. The sixteen groups
// of four rounds run as a loop of four turns, the four groups of a turn and
// the three lanes unrolled inside: after its rounds, each group's words are
// replaced in place by those of the same group in the next turn. The last
// turn's extension goes unused; it is off the chain of rounds, and a loop
// with no first or last turn of its own keeps the code small (fully
// unrolled, this function would be twice the size for a few percent).
SIGNEDLINK_SHANI_TARGET void blocks_x3_shani(uint32_t states[kSha256NumLanes][8],
                                             const uint8_t* blocks) {
  // Each 32-bit word of the message is big-endian.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  Halves h[kSha256NumLanes];
  __m128i m[kSha256NumLanes][4];
#pragma GCC unroll 3
  for (size_t s = 0; s < kSha256NumLanes; ++s) {
    h[s] = load_state(states[s]);
    const __m128i* p = reinterpret_cast<const __m128i*>(blocks + kSha256BlockLen * s);
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) m[s][i] = _mm_shuffle_epi8(_mm_loadu_si128(p + i), byte_swap);
  }
#pragma GCC unroll 1
  for (int turn = 0; turn < 4; ++turn) {
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
#pragma GCC unroll 3
      for (size_t s = 0; s < kSha256NumLanes; ++s) {
        __m128i* w = m[s];
        four_rounds(h[s].abef, h[s].cdgh, w[i], 4 * turn + i);
        w[i] = next_words(w[i], w[(i + 1) & 3], w[(i + 2) & 3], w[(i + 3) & 3]);
      }
    }
  }
  // The starting states are read again rather than kept in registers, which
  // three lanes fill already; the empty asm makes the compiler forget what it
  // loaded.
  __asm__("" : "+r"(states));
#pragma GCC unroll 3
  for (size_t s = 0; s < kSha256NumLanes; ++s) {
    const Halves in = load_state(states[s]);
    h[s].abef = _mm_add_epi32(h[s].abef, in.abef);
    h[s].cdgh = _mm_add_epi32(h[s].cdgh, in.cdgh);
    store_state(states[s], h[s]);
  }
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
