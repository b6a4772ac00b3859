// GHASH with VMULL.P64 in AArch32 state: the method of ghash_carryless_body.h
// (the PCLMULQDQ and PMULL paths' common body) in the 32-bit spelling, each
// loop one asm statement for the reasons given in armv8_target.h (which also
// keep it out of that body: its lanes are C++ values, and no 128-bit value can
// be one in this object). Blocks are byte-reversed into registers so that a
// register holds the block as a 128-bit integer, its low half in the even d
// register; GCM's bit-reversed product comes out shifted right by one; products
// are summed unreduced (Karatsuba, three multiplies each, one per pair of d
// registers) and reduced once per group of eight, four, two or one blocks
// modulo x^128 + x^7 + x^2 + x + 1 with shifts. The hash key has the layout of
// the other carry-less multiply paths. No branch or memory index depends on the
// key or the data, by construction: the multiplies take the same time whatever
// their operands, and every loop and index depends only on lengths.
#include "crypto/ghash_pmull_aarch32.h"

#include <cstring>

#include "base/cpu_features.h"
#include "base/memory.h"
#include "crypto/armv8_target.h"

namespace signedlink {

#if defined(__arm__)
namespace {

// The sum of products in q1 (low), q2 (high) and q3 (middle) reduced to one
// 128-bit value in q0; q4-q6 are scratch. Each step is a step of reduce() in
// ghash_pmull.cc, on the 64-bit halves: d2, d3, d4, d5 are the 256-bit
// product from its lowest word up.
#define SIGNEDLINK_GHASH_REDUCE                                              \
  /* The middle part less the outer two, added across the halves. */        \
  "veor q3, q3, q1\n\t"                                                     \
  "veor q3, q3, q2\n\t"                                                     \
  "veor d3, d3, d6\n\t"                                                     \
  "veor d4, d4, d7\n\t"                                                     \
  /* The 256-bit product shifted left by one. */                            \
  "vshr.u64 q4, q1, #63\n\t"                                                \
  "vshr.u64 q5, q2, #63\n\t"                                                \
  "vshl.i64 q1, q1, #1\n\t"                                                 \
  "vshl.i64 q2, q2, #1\n\t"                                                 \
  "vorr d3, d3, d8\n\t"                                                     \
  "vorr d4, d4, d9\n\t"                                                     \
  "vorr d5, d5, d10\n\t"                                                    \
  /* q1 stands for the terms of degree 128 and up: fold the bits that the   \
     right shifts would push out into its top first, then fold it all. */   \
  "vshl.i64 d8, d2, #63\n\t"                                                \
  "vshl.i64 d9, d2, #62\n\t"                                                \
  "vshl.i64 d10, d2, #57\n\t"                                               \
  "veor d8, d8, d9\n\t"                                                     \
  "veor d8, d8, d10\n\t"                                                    \
  "veor d3, d3, d8\n\t"                                                     \
  "veor q0, q2, q1\n\t"                                                     \
  "vshr.u64 q4, q1, #1\n\t"                                                 \
  "vshr.u64 q5, q1, #2\n\t"                                                 \
  "vshr.u64 q6, q1, #7\n\t"                                                 \
  "veor q4, q4, q5\n\t"                                                     \
  "veor q4, q4, q6\n\t"                                                     \
  "veor q0, q0, q4\n\t"                                                     \
  "vshl.i64 d8, d3, #63\n\t"                                                \
  "vshl.i64 d9, d3, #62\n\t"                                                \
  "vshl.i64 d10, d3, #57\n\t"                                               \
  "veor d8, d8, d9\n\t"                                                     \
  "veor d8, d8, d10\n\t"                                                    \
  "veor d0, d0, d8\n\t"

// A block (in GCM's byte order) in q<n>, turned into a 128-bit integer.
#define SIGNEDLINK_GHASH_REVERSE(n, dlow, dhigh) \
  "vrev64.8 q" #n ", q" #n "\n\tvswp " dlow ", " dhigh "\n\t"

// mul_reduce writes the product of a and b (128-bit integers, b_folded the
// XOR of b's halves) to out, and the XOR of its halves to out_folded.
void mul_reduce(uint8_t out[16], uint8_t out_folded[16], const uint8_t a[16], const uint8_t b[16],
                const uint8_t b_folded[16]) {
  __asm__ volatile(SIGNEDLINK_A32_CRYPTO_BEGIN
                   "vld1.8 {q4}, [%[a]]\n\t"
                   "vld1.8 {q5}, [%[b]]\n\t"
                   "vld1.8 {q6}, [%[bf]]\n\t"
                   "vmull.p64 q1, d8, d10\n\t"
                   "vmull.p64 q2, d9, d11\n\t"
                   "veor d8, d8, d9\n\t"
                   "vmull.p64 q3, d8, d12\n\t"
                   SIGNEDLINK_GHASH_REDUCE
                   "vst1.8 {q0}, [%[out]]\n\t"
                   "veor d2, d0, d1\n\t"
                   "vmov d3, d2\n\t"
                   "vst1.8 {q1}, [%[out_folded]]"
                   SIGNEDLINK_A32_CRYPTO_END
                   :
                   : [a] "r"(a), [b] "r"(b), [bf] "r"(b_folded), [out] "r"(out),
                     [out_folded] "r"(out_folded)
                   : SIGNEDLINK_A32_NEON_CLOBBERS, "memory");
}

// absorb_groups hashes num_groups groups of group_len blocks from *data into
// state (GCM's byte order), each group as
// Y' = (Y + X1)H^n + X2 H^(n-1) + ... + Xn H with n = group_len, the powers
// read from key downwards, and advances *data past them. It is called from
// four places and kept out of line: one copy of the loop serves them all.
__attribute__((noinline)) void absorb_groups(uint8_t state[16], const uint8_t** data, size_t num_groups, size_t group_len,
                   const GhashClmulKey& key) {
  const uint8_t* p = *data;
  const uint8_t* top = key.powers[group_len - 1];
  const uint8_t* power = nullptr;
  const uint8_t* folded = nullptr;
  size_t left_in_group = 0;
  // powers and folded are two arrays of 16-byte rows, folded right after.
  static_assert(offsetof(GhashClmulKey, folded) ==
                offsetof(GhashClmulKey, powers) + 16 * kGhashClmulMaxPowers);
  __asm__ volatile(
      SIGNEDLINK_A32_CRYPTO_BEGIN
      "vld1.8 {q0}, [%[state]]\n\t"
      SIGNEDLINK_GHASH_REVERSE(0, "d0", "d1")
      "1:\n\t"
      "vmov.i8 q1, #0\n\t"
      "vmov.i8 q2, #0\n\t"
      "vmov.i8 q3, #0\n\t"
      "mov %[power], %[top]\n\t"
      "mov %[left], %[group_len]\n"
      "2:\n\t"
      // The block, plus Y for the first block of the group (q0 is zero after
      // it), times the power of H for its place in the group.
      "vld1.8 {q4}, [%[p]]!\n\t"
      SIGNEDLINK_GHASH_REVERSE(4, "d8", "d9")
      "veor q4, q4, q0\n\t"
      "vmov.i8 q0, #0\n\t"
      "add %[folded], %[power], #128\n\t"
      "vld1.8 {q5}, [%[power]]\n\t"
      "vld1.8 {q6}, [%[folded]]\n\t"
      "sub %[power], %[power], #16\n\t"
      "vmull.p64 q7, d8, d10\n\t"
      "veor q1, q1, q7\n\t"
      "vmull.p64 q7, d9, d11\n\t"
      "veor q2, q2, q7\n\t"
      "veor d8, d8, d9\n\t"
      "vmull.p64 q7, d8, d12\n\t"
      "veor q3, q3, q7\n\t"
      "subs %[left], %[left], #1\n\t"
      "bne 2b\n\t"
      SIGNEDLINK_GHASH_REDUCE
      "subs %[groups], %[groups], #1\n\t"
      "bne 1b\n\t"
      SIGNEDLINK_GHASH_REVERSE(0, "d0", "d1")
      "vst1.8 {q0}, [%[state]]"
      SIGNEDLINK_A32_CRYPTO_END
      : [p] "+r"(p), [groups] "+r"(num_groups), [power] "=&r"(power), [folded] "=&r"(folded),
        [left] "=&r"(left_in_group)
      : [state] "r"(state), [top] "r"(top), [group_len] "r"(group_len)
      : SIGNEDLINK_A32_NEON_CLOBBERS, "cc", "memory");
  *data = p;
}

#undef SIGNEDLINK_GHASH_REVERSE
#undef SIGNEDLINK_GHASH_REDUCE

void init(GhashKey* out_key, const uint8_t h[16]) {
  GhashClmulKey* out = &out_key->clmul;
  for (unsigned i = 0; i < 16; ++i) out->powers[0][i] = h[15 - i];
  for (unsigned i = 0; i < 16; ++i) out->folded[0][i] = out->powers[0][i] ^ out->powers[0][i ^ 8];
  out->num_powers = 1;
}

void prepare(GhashKey* any_key, size_t num_blocks) {
  GhashClmulKey* key = &any_key->clmul;
  const unsigned want = num_blocks >= 8 ? 8u : num_blocks >= 4 ? 4u : num_blocks >= 2 ? 2u : 1u;
  // H^(a+b) = H^a H^b: three rounds of independent multiplies (H^2; H^3 and
  // H^4; H^5 to H^8), as on the other carry-less paths.
  for (unsigned have = key->num_powers; have < want;) {
    const unsigned next = have * 2 < want ? have * 2 : want;
    for (unsigned i = have; i < next; ++i)
      mul_reduce(key->powers[i], key->folded[i], key->powers[i - have], key->powers[have - 1],
                 key->folded[have - 1]);
    have = next;
  }
  if (key->num_powers < want) key->num_powers = want;
}

void update(uint8_t state[16], const GhashKey& any_key, std::span<const uint8_t> data) {
  const GhashClmulKey& key = any_key.clmul;
  const uint8_t* p = data.data();
  size_t left = data.size();
  // Whole groups as wide as the powers prepared; with eight powers, what is
  // left (under 128 bytes) goes to the tail below in one sum.
  const size_t width = key.num_powers >= 8 ? 8 : key.num_powers;
  if (width > 1 && left >= 16 * width) {
    absorb_groups(state, &p, left / (16 * width), width, key);
    left %= 16 * width;
  }
  // The last blocks, the partial one padded with zeros, in one sum of
  // products with one reduction when the powers are there; one at a time
  // otherwise.
  const size_t num_tail = (left + 15) / 16;
  if (num_tail > 1 && num_tail <= key.num_powers) {
    uint8_t tail[16 * kGhashClmulMaxPowers] = {};
    std::memcpy(tail, p, left);
    const uint8_t* q = tail;
    absorb_groups(state, &q, 1, num_tail, key);
    secure_wipe(tail, sizeof tail);
    return;
  }
  if (left >= 16) {
    absorb_groups(state, &p, left / 16, 1, key);
    left %= 16;
  }
  if (left > 0) {
    uint8_t last[16] = {};
    std::memcpy(last, p, left);
    const uint8_t* q = last;
    absorb_groups(state, &q, 1, 1, key);
    secure_wipe(last, sizeof last);
  }
}

constexpr GhashImpl kPmullAarch32 = {"pmull-aarch32", init, prepare, update};

}  // namespace

const GhashImpl* ghash_pmull_aarch32_impl() {
  // kCpuClmul stands for the kernel's HWCAP2_PMULL (with HWCAP_NEON).
  return cpu_has(kCpuClmul) ? &kPmullAarch32 : nullptr;
}

#else

const GhashImpl* ghash_pmull_aarch32_impl() { return nullptr; }

#endif

}  // namespace signedlink
