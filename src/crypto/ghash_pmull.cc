// GHASH with PMULL (low halves) and PMULL2 (high halves), in the same form
// as the PCLMULQDQ path: blocks are byte-reversed into registers so that a
// register holds the block as a 128-bit integer, GCM's bit-reversed product
// comes out shifted right by one, products are summed unreduced (Karatsuba,
// three multiplies each) and reduced once per group of eight, four or one
// blocks modulo x^128 + x^7 + x^2 + x + 1 with shifts. The hash key has the
// layout of the PCLMULQDQ path. No branch or memory index depends on the key
// or the data, by construction: the multiplies take the same time whatever
// their operands, and every loop and index depends only on lengths.
#include "crypto/ghash_pmull.h"

#include <cstring>

#include "base/cpu_features.h"
#include "base/memory.h"
#include "crypto/armv8_target.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace signedlink {

#if defined(__aarch64__)
namespace {

#define SIGNEDLINK_PMULL SIGNEDLINK_ARMV8_AES __attribute__((always_inline)) inline

using V = uint64x2_t;

SIGNEDLINK_PMULL V load(const uint8_t* p) { return vreinterpretq_u64_u8(vld1q_u8(p)); }
SIGNEDLINK_PMULL void store(uint8_t* p, V v) { vst1q_u8(p, vreinterpretq_u8_u64(v)); }
SIGNEDLINK_PMULL V byte_reverse(V x) {
  const uint8x16_t r = vrev64q_u8(vreinterpretq_u8_u64(x));
  return vreinterpretq_u64_u8(vextq_u8(r, r, 8));
}
SIGNEDLINK_PMULL V load_reversed(const uint8_t* p) { return byte_reverse(load(p)); }
SIGNEDLINK_PMULL V swap_halves(V x) { return vextq_u64(x, x, 1); }
SIGNEDLINK_PMULL V fold(V x) { return veorq_u64(x, swap_halves(x)); }
// The whole register shifted by eight bytes: up (low half to high, zero
// below) and down (high half to low, zero above).
SIGNEDLINK_PMULL V up8(V x) { return vextq_u64(vdupq_n_u64(0), x, 1); }
SIGNEDLINK_PMULL V down8(V x) { return vextq_u64(x, vdupq_n_u64(0), 1); }

SIGNEDLINK_PMULL V mul_low(V a, V b) {
  V r;
  __asm__("pmull %0.1q, %1.1d, %2.1d" : "=w"(r) : "w"(a), "w"(b));
  return r;
}
SIGNEDLINK_PMULL V mul_high(V a, V b) {
  V r;
  __asm__("pmull2 %0.1q, %1.2d, %2.2d" : "=w"(r) : "w"(a), "w"(b));
  return r;
}

// The three Karatsuba parts of a sum of products.
struct Wide {
  V low, high, middle;
};

SIGNEDLINK_PMULL void mul_first(Wide* w, V a, V h, V h_folded) {
  w->low = mul_low(a, h);
  w->high = mul_high(a, h);
  w->middle = mul_low(fold(a), h_folded);
}

SIGNEDLINK_PMULL void mul_add(Wide* w, V a, V h, V h_folded) {
  w->low = veorq_u64(w->low, mul_low(a, h));
  w->high = veorq_u64(w->high, mul_high(a, h));
  w->middle = veorq_u64(w->middle, mul_low(fold(a), h_folded));
}

// shr128 shifts the whole 128-bit value right by s (1 <= s <= 63).
template <int s>
SIGNEDLINK_PMULL V shr128(V x) {
  return vorrq_u64(vshrq_n_u64(x, s), down8(vshlq_n_u64(x, 64 - s)));
}

SIGNEDLINK_PMULL V reduce(const Wide& w) {
  const V mid = veorq_u64(w.middle, veorq_u64(w.low, w.high));
  V lo = veorq_u64(w.low, up8(mid));
  V hi = veorq_u64(w.high, down8(mid));
  // Shift the 256-bit product hi:lo left by one.
  hi = vorrq_u64(vorrq_u64(vshlq_n_u64(hi, 1), up8(vshrq_n_u64(hi, 63))),
                 down8(vshrq_n_u64(lo, 63)));
  lo = vorrq_u64(vshlq_n_u64(lo, 1), up8(vshrq_n_u64(lo, 63)));
  // lo stands for the terms of degree 128 and up; fold the bits that the
  // right shifts would push out into its top first, then fold it all.
  const V spill =
      veorq_u64(veorq_u64(vshlq_n_u64(lo, 63), vshlq_n_u64(lo, 62)), vshlq_n_u64(lo, 57));
  const V x = veorq_u64(lo, up8(spill));
  return veorq_u64(veorq_u64(hi, x), veorq_u64(veorq_u64(shr128<1>(x), shr128<2>(x)), shr128<7>(x)));
}

SIGNEDLINK_PMULL V mul(V a, V b) {
  Wide w;
  mul_first(&w, a, b, fold(b));
  return reduce(w);
}

SIGNEDLINK_ARMV8_AES void init(GhashKey* out_key, const uint8_t h[16]) {
  GhashClmulKey* out = &out_key->clmul;
  const V hv = load_reversed(h);
  store(out->powers[0], hv);
  store(out->folded[0], fold(hv));
  out->num_powers = 1;
}

SIGNEDLINK_ARMV8_AES void prepare(GhashKey* any_key, size_t num_blocks) {
  GhashClmulKey* key = &any_key->clmul;
  const unsigned want = num_blocks >= 8 ? 8u : num_blocks >= 4 ? 4u : 1u;
  const V h = load(key->powers[0]);
  for (unsigned i = key->num_powers; i < want; ++i) {
    const V p = mul(load(key->powers[i - 1]), h);
    store(key->powers[i], p);
    store(key->folded[i], fold(p));
  }
  if (key->num_powers < want) key->num_powers = want;
}

SIGNEDLINK_ARMV8_AES void update(uint8_t state[16], const GhashKey& any_key,
                                 std::span<const uint8_t> data) {
  const GhashClmulKey& key = any_key.clmul;
  V y = load_reversed(state);
  const uint8_t* p = data.data();
  size_t left = data.size();
  Wide w = {};
  if (key.num_powers >= 8) {
    V h[8], hf[8];
    for (int i = 0; i < 8; ++i) {
      h[i] = load(key.powers[i]);
      hf[i] = load(key.folded[i]);
    }
    // Y' = (Y + X1)H^8 + X2 H^7 + ... + X8 H.
    while (left >= 128) {
      mul_first(&w, veorq_u64(y, load_reversed(p)), h[7], hf[7]);
      for (int i = 1; i < 8; ++i) mul_add(&w, load_reversed(p + 16 * i), h[7 - i], hf[7 - i]);
      y = reduce(w);
      p += 128;
      left -= 128;
    }
    secure_wipe(h, sizeof h);
    secure_wipe(hf, sizeof hf);
  }
  if (key.num_powers >= 4) {
    while (left >= 64) {
      mul_first(&w, veorq_u64(y, load_reversed(p)), load(key.powers[3]), load(key.folded[3]));
      for (int i = 1; i < 4; ++i)
        mul_add(&w, load_reversed(p + 16 * i), load(key.powers[3 - i]), load(key.folded[3 - i]));
      y = reduce(w);
      p += 64;
      left -= 64;
    }
  }
  const V h1 = load(key.powers[0]), h1f = load(key.folded[0]);
  while (left >= 16) {
    mul_first(&w, veorq_u64(y, load_reversed(p)), h1, h1f);
    y = reduce(w);
    p += 16;
    left -= 16;
  }
  if (left > 0) {
    uint8_t last[16] = {};
    std::memcpy(last, p, left);
    mul_first(&w, veorq_u64(y, load_reversed(last)), h1, h1f);
    y = reduce(w);
    secure_wipe(last, sizeof last);
  }
  store(state, byte_reverse(y));
  secure_wipe(&w, sizeof w);
}

#undef SIGNEDLINK_PMULL

constexpr GhashImpl kPmull = {"pmull", init, prepare, update};

}  // namespace

const GhashImpl* ghash_pmull_impl() {
  // kCpuClmul stands for the kernel's HWCAP_PMULL.
  return cpu_has(kCpuClmul) ? &kPmull : nullptr;
}

#else

const GhashImpl* ghash_pmull_impl() { return nullptr; }

#endif

}  // namespace signedlink
