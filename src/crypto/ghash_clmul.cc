// GHASH with PCLMULQDQ. Blocks are byte-reversed into registers so that a
// register holds the block as a big-endian 128-bit integer; GCM's polynomial
// is then bit-reversed, and the carry-less product of two reversed values is
// the reversed product shifted right by one. Products are summed unreduced
// (Karatsuba: three multiplies each) and reduced once per group of blocks
// modulo x^128 + x^7 + x^2 + x + 1 with shifts.
#include "crypto/ghash_clmul.h"

#include <cstring>

#include "base/cpu_features.h"
#include "base/memory.h"

#if defined(__x86_64__)
#include <immintrin.h>
#include <wmmintrin.h>
#endif

namespace signedlink {

#if defined(__x86_64__)
namespace {

#define SIGNEDLINK_CLMUL __attribute__((target("pclmul,ssse3"), always_inline)) inline

SIGNEDLINK_CLMUL __m128i byte_reverse(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}
SIGNEDLINK_CLMUL __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
SIGNEDLINK_CLMUL void store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
SIGNEDLINK_CLMUL __m128i fold(__m128i x) { return _mm_xor_si128(x, _mm_shuffle_epi32(x, 0x4e)); }

// The three Karatsuba parts of a sum of products.
struct Wide {
  __m128i low, high, middle;
};

SIGNEDLINK_CLMUL void mul_first(Wide* w, __m128i a, __m128i h, __m128i h_folded) {
  w->low = _mm_clmulepi64_si128(a, h, 0x00);
  w->high = _mm_clmulepi64_si128(a, h, 0x11);
  w->middle = _mm_clmulepi64_si128(fold(a), h_folded, 0x00);
}

SIGNEDLINK_CLMUL void mul_add(Wide* w, __m128i a, __m128i h, __m128i h_folded) {
  w->low = _mm_xor_si128(w->low, _mm_clmulepi64_si128(a, h, 0x00));
  w->high = _mm_xor_si128(w->high, _mm_clmulepi64_si128(a, h, 0x11));
  w->middle = _mm_xor_si128(w->middle, _mm_clmulepi64_si128(fold(a), h_folded, 0x00));
}

// shr128 shifts the whole 128-bit value right by s (1 <= s <= 63).
template <int s>
SIGNEDLINK_CLMUL __m128i shr128(__m128i x) {
  return _mm_or_si128(_mm_srli_epi64(x, s), _mm_srli_si128(_mm_slli_epi64(x, 64 - s), 8));
}

SIGNEDLINK_CLMUL __m128i reduce(const Wide& w) {
  const __m128i mid = _mm_xor_si128(w.middle, _mm_xor_si128(w.low, w.high));
  __m128i lo = _mm_xor_si128(w.low, _mm_slli_si128(mid, 8));
  __m128i hi = _mm_xor_si128(w.high, _mm_srli_si128(mid, 8));
  // Shift the 256-bit product hi:lo left by one.
  hi = _mm_or_si128(_mm_or_si128(_mm_slli_epi64(hi, 1), _mm_slli_si128(_mm_srli_epi64(hi, 63), 8)),
                    _mm_srli_si128(_mm_srli_epi64(lo, 63), 8));
  lo = _mm_or_si128(_mm_slli_epi64(lo, 1), _mm_slli_si128(_mm_srli_epi64(lo, 63), 8));
  // lo stands for the terms of degree 128 and up; fold the bits that the
  // right shifts would push out into its top first, then fold it all.
  const __m128i spill = _mm_xor_si128(_mm_xor_si128(_mm_slli_epi64(lo, 63), _mm_slli_epi64(lo, 62)),
                                      _mm_slli_epi64(lo, 57));
  const __m128i x = _mm_xor_si128(lo, _mm_slli_si128(spill, 8));
  return _mm_xor_si128(_mm_xor_si128(hi, x),
                       _mm_xor_si128(_mm_xor_si128(shr128<1>(x), shr128<2>(x)), shr128<7>(x)));
}

SIGNEDLINK_CLMUL __m128i mul(__m128i a, __m128i b) {
  Wide w;
  mul_first(&w, a, b, fold(b));
  return reduce(w);
}

__attribute__((target("pclmul,ssse3"))) void init(GhashKey* out_key, const uint8_t h[16]) {
  GhashClmulKey* out = &out_key->clmul;
  const __m128i hv = byte_reverse(load(h));
  store(out->powers[0], hv);
  store(out->folded[0], fold(hv));
  out->num_powers = 1;
}

__attribute__((target("pclmul,ssse3"))) void prepare(GhashKey* any_key, size_t num_blocks) {
  GhashClmulKey* key = &any_key->clmul;
  const unsigned want = num_blocks >= 8 ? 8u : num_blocks >= 4 ? 4u : 1u;
  if (key->num_powers >= want) return;
  // H^(a+b) = H^a H^b: the powers are made in three rounds of independent
  // multiplies (H^2; H^3 and H^4; H^5 to H^8) rather than a chain of seven.
  __m128i p[8];
  for (unsigned i = 0; i < key->num_powers; ++i) p[i] = load(key->powers[i]);
  for (unsigned have = key->num_powers; have < want;) {
    const unsigned next = have * 2 < want ? have * 2 : want;
    for (unsigned i = have; i < next; ++i) p[i] = mul(p[i - have], p[have - 1]);
    have = next;
  }
  for (unsigned i = key->num_powers; i < want; ++i) {
    store(key->powers[i], p[i]);
    store(key->folded[i], fold(p[i]));
  }
  key->num_powers = want;
  secure_wipe(p, sizeof p);
}

__attribute__((target("pclmul,ssse3"))) void update(uint8_t state[16], const GhashKey& any_key,
                                                    std::span<const uint8_t> data) {
  const GhashClmulKey& key = any_key.clmul;
  __m128i y = byte_reverse(load(state));
  const uint8_t* p = data.data();
  size_t left = data.size();
  Wide w = {};
  if (key.num_powers >= 8) {
    // The powers are read where the key holds them, so no copy is left on
    // the stack to wipe.
    const auto* h = reinterpret_cast<const __m128i*>(key.powers);
    const auto* hf = reinterpret_cast<const __m128i*>(key.folded);
    // Y' = (Y + X1)H^8 + X2 H^7 + ... + X8 H.
    while (left >= 128) {
      mul_first(&w, _mm_xor_si128(y, byte_reverse(load(p))), h[7], hf[7]);
      for (int i = 1; i < 8; ++i) mul_add(&w, byte_reverse(load(p + 16 * i)), h[7 - i], hf[7 - i]);
      y = reduce(w);
      p += 128;
      left -= 128;
    }
  }
  if (key.num_powers == 4) {
    while (left >= 64) {
      mul_first(&w, _mm_xor_si128(y, byte_reverse(load(p))), load(key.powers[3]),
                load(key.folded[3]));
      for (int i = 1; i < 4; ++i)
        mul_add(&w, byte_reverse(load(p + 16 * i)), load(key.powers[3 - i]),
                load(key.folded[3 - i]));
      y = reduce(w);
      p += 64;
      left -= 64;
    }
  }
  // The last blocks, the partial one padded with zeros, in one sum of
  // products with one reduction when the powers are there; one at a time
  // otherwise.
  const size_t num_tail = (left + 15) / 16;
  if (num_tail > 1 && num_tail <= key.num_powers) {
    uint8_t last[16] = {};
    std::memcpy(last, p + 16 * (num_tail - 1), left - 16 * (num_tail - 1));
    for (size_t i = 0; i < num_tail; ++i) {
      __m128i x = byte_reverse(load(i + 1 < num_tail ? p + 16 * i : last));
      const size_t power = num_tail - 1 - i;
      if (i == 0) {
        mul_first(&w, _mm_xor_si128(y, x), load(key.powers[power]), load(key.folded[power]));
      } else {
        mul_add(&w, x, load(key.powers[power]), load(key.folded[power]));
      }
    }
    y = reduce(w);
    secure_wipe(last, sizeof last);
    left = 0;
  }
  const __m128i h1 = load(key.powers[0]), h1f = load(key.folded[0]);
  while (left >= 16) {
    mul_first(&w, _mm_xor_si128(y, byte_reverse(load(p))), h1, h1f);
    y = reduce(w);
    p += 16;
    left -= 16;
  }
  if (left > 0) {
    uint8_t last[16] = {};
    std::memcpy(last, p, left);
    mul_first(&w, _mm_xor_si128(y, byte_reverse(load(last))), h1, h1f);
    y = reduce(w);
    secure_wipe(last, sizeof last);
  }
  store(state, byte_reverse(y));
  secure_wipe(&w, sizeof w);
}

constexpr GhashImpl kClmul = {"clmul", init, prepare, update};

}  // namespace

const GhashImpl* ghash_clmul_impl() {
  // kCpuClmul stands for PCLMULQDQ, CPUID.1:ECX[1], together with SSSE3
  // (pshufb reverses the bytes), CPUID.1:ECX[9].
  return cpu_has(kCpuClmul) ? &kClmul : nullptr;
}

#else

const GhashImpl* ghash_clmul_impl() { return nullptr; }

#endif

}  // namespace signedlink
