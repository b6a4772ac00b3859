// GHASH with masked integer multiplies. GCM reads a block as a polynomial
// whose first bit is the coefficient of x^0; loaded as a big-endian 128-bit
// integer, the polynomial comes out bit-reversed. The carry-less product of
// two reversed values is the reversed product shifted right by one, so each
// product is shifted left by one before it is reduced modulo
// x^128 + x^7 + x^2 + x + 1 (in reversed form: right shifts by 1, 2 and 7).
#include "crypto/ghash_masked.h"

#include <cstring>

#include "base/ct.h"
#include "base/endian.h"
#include "base/memory.h"
#include "crypto/ghash.h"

namespace signedlink {
namespace {

struct U128 {
  uint64_t hi, lo;
};

inline U128 xor128(U128 a, U128 b) { return {a.hi ^ b.hi, a.lo ^ b.lo}; }

// mul64 is the full integer product of a and b.
inline U128 mul64(uint64_t a, uint64_t b) {
#if defined(__SIZEOF_INT128__)
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return {static_cast<uint64_t>(p >> 64), static_cast<uint64_t>(p)};
#else
  const uint64_t a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
  const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const uint64_t mid = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
  return {p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (mid << 32) | (p00 & 0xffffffffu)};
#endif
}

// clmul64 is the carry-less product of x and y. x and the low 60 bits of y
// are split into four pieces that keep every fourth bit. In the integer
// product of two pieces each result bit position gathers at most 15 partial
// products (a 60-bit piece has 15 bits), so its count fits in the four bits
// up to the next position of that residue and the lowest of them is the
// carry-less sum. The top four bits of y are added with masks.
U128 clmul64(uint64_t x, uint64_t y) {
  constexpr uint64_t m0 = 0x1111111111111111ull, m1 = m0 << 1, m2 = m0 << 2, m3 = m0 << 3;
  const uint64_t x0 = x & m0, x1 = x & m1, x2 = x & m2, x3 = x & m3;
  const uint64_t yl = y & 0x0fffffffffffffffull;
  const uint64_t y0 = yl & m0, y1 = yl & m1, y2 = yl & m2, y3 = yl & m3;
  const U128 z0 =
      xor128(xor128(mul64(x0, y0), mul64(x1, y3)), xor128(mul64(x2, y2), mul64(x3, y1)));
  const U128 z1 =
      xor128(xor128(mul64(x0, y1), mul64(x1, y0)), xor128(mul64(x2, y3), mul64(x3, y2)));
  const U128 z2 =
      xor128(xor128(mul64(x0, y2), mul64(x1, y1)), xor128(mul64(x2, y0), mul64(x3, y3)));
  const U128 z3 =
      xor128(xor128(mul64(x0, y3), mul64(x1, y2)), xor128(mul64(x2, y1), mul64(x3, y0)));
  U128 r = {(z0.hi & m0) | (z1.hi & m1) | (z2.hi & m2) | (z3.hi & m3),
            (z0.lo & m0) | (z1.lo & m1) | (z2.lo & m2) | (z3.lo & m3)};
#pragma GCC unroll 4
  for (unsigned b = 60; b < 64; ++b) {
    const uint64_t take = ct::value_barrier(0 - ((y >> b) & 1u)) & x;
    r.hi ^= take >> (64 - b);
    r.lo ^= take << b;
  }
  return r;
}

// A 256-bit carry-less product kept as its three Karatsuba parts, so that
// several products can be summed before one reduction.
struct Wide {
  U128 low, high, middle;  // a0*b0, a1*b1, (a0^a1)*(b0^b1)
};

inline void mul_add(Wide* acc, U128 a, U128 b) {
  acc->low = xor128(acc->low, clmul64(a.lo, b.lo));
  acc->high = xor128(acc->high, clmul64(a.hi, b.hi));
  acc->middle = xor128(acc->middle, clmul64(a.lo ^ a.hi, b.lo ^ b.hi));
}

// reduce turns a sum of products into the GHASH value it stands for.
[[gnu::always_inline]] inline U128 reduce(const Wide& w) {
  const U128 mid = xor128(w.middle, xor128(w.low, w.high));
  // The 256-bit product p3:p2:p1:p0, shifted left by one.
  uint64_t p0 = w.low.lo, p1 = w.low.hi ^ mid.lo, p2 = w.high.lo ^ mid.hi, p3 = w.high.hi;
  p3 = (p3 << 1) | (p2 >> 63);
  p2 = (p2 << 1) | (p1 >> 63);
  p1 = (p1 << 1) | (p0 >> 63);
  p0 <<= 1;
  // p1:p0 stands for the terms of degree 128 and up. Those that the right
  // shifts below push out of the word would need a second fold; they are
  // folded into the top of the word first.
  const uint64_t xhi = p1 ^ (p0 << 63) ^ (p0 << 62) ^ (p0 << 57), xlo = p0;
  const uint64_t rhi = p3 ^ xhi ^ (xhi >> 1) ^ (xhi >> 2) ^ (xhi >> 7);
  const uint64_t rlo =
      p2 ^ xlo ^ (xlo >> 1 | xhi << 63) ^ (xlo >> 2 | xhi << 62) ^ (xlo >> 7 | xhi << 57);
  return {rhi, rlo};
}

inline U128 load_block(const uint8_t* p) { return {load_be64(p), load_be64(p + 8)}; }

inline void store_block(uint8_t* p, U128 v) {
  store_be64(p, v.hi);
  store_be64(p + 8, v.lo);
}

inline U128 power(const GhashMaskedKey& key, unsigned i) {
  return {key.powers[i][0], key.powers[i][1]};
}

U128 mul(U128 a, U128 b) {
  Wide w = {};
  mul_add(&w, a, b);
  return reduce(w);
}

}  // namespace

void ghash_masked_init(GhashMaskedKey* out, const uint8_t h[16]) {
  const U128 hv = load_block(h);
  out->powers[0][0] = hv.hi;
  out->powers[0][1] = hv.lo;
  out->num_powers = 1;
}

void ghash_masked_prepare(GhashMaskedKey* key, size_t num_blocks) {
  if (num_blocks < kGhashMaskedMaxPowers) return;
  for (unsigned i = key->num_powers; i < kGhashMaskedMaxPowers; ++i) {
    const U128 p = mul(power(*key, i - 1), power(*key, 0));
    key->powers[i][0] = p.hi;
    key->powers[i][1] = p.lo;
  }
  key->num_powers = kGhashMaskedMaxPowers;
}

void ghash_masked_update(uint8_t state[16], const GhashMaskedKey& key,
                         std::span<const uint8_t> data) {
  U128 y = load_block(state);
  const uint8_t* p = data.data();
  size_t left = data.size();
  if (key.num_powers >= 4) {
    // Four blocks per reduction: Y' = (Y + X1)H^4 + X2 H^3 + X3 H^2 + X4 H.
    while (left >= 64) {
      Wide w = {};
      mul_add(&w, xor128(y, load_block(p)), power(key, 3));
      mul_add(&w, load_block(p + 16), power(key, 2));
      mul_add(&w, load_block(p + 32), power(key, 1));
      mul_add(&w, load_block(p + 48), power(key, 0));
      y = reduce(w);
      p += 64;
      left -= 64;
    }
  }
  const U128 h = power(key, 0);
  while (left >= 16) {
    y = mul(xor128(y, load_block(p)), h);
    p += 16;
    left -= 16;
  }
  if (left > 0) {
    uint8_t last[16] = {};
    std::memcpy(last, p, left);
    y = mul(xor128(y, load_block(last)), h);
    secure_wipe(last, sizeof last);
  }
  store_block(state, y);
}

const GhashImpl kGhashMasked = {
    "masked",
    [](GhashKey* out, const uint8_t h[16]) { ghash_masked_init(&out->masked, h); },
    [](GhashKey* key, size_t num_blocks) { ghash_masked_prepare(&key->masked, num_blocks); },
    [](uint8_t state[16], const GhashKey& key, std::span<const uint8_t> data) {
      ghash_masked_update(state, key.masked, data);
    },
};

}  // namespace signedlink
