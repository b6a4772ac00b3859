// GHASH with PMULL (low halves) and PMULL2 (high halves): the lane
// operations over NEON registers, for the carry-less GHASH written once in
// ghash_carryless_body.h (the same key layout and steps as PCLMULQDQ's).
#include "crypto/ghash_pmull.h"

#include <cstring>

#include "base/cpu_features.h"
#include "base/ct.h"
#include "base/endian.h"
#include "base/memory.h"
#include "crypto/armv8_target.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace signedlink {

#if defined(__aarch64__)
namespace {

#define SIGNEDLINK_GHASH_INLINE SIGNEDLINK_ARMV8_AES __attribute__((always_inline)) inline
#define SIGNEDLINK_GHASH_ENTRY SIGNEDLINK_ARMV8_AES

using V = uint64x2_t;

SIGNEDLINK_GHASH_INLINE V load(const uint8_t* p) { return vreinterpretq_u64_u8(vld1q_u8(p)); }
SIGNEDLINK_GHASH_INLINE V load_aligned(const uint8_t* p) { return load(p); }
SIGNEDLINK_GHASH_INLINE void store(uint8_t* p, V v) { vst1q_u8(p, vreinterpretq_u8_u64(v)); }
SIGNEDLINK_GHASH_INLINE V byte_reverse(V x) {
  const uint8x16_t r = vrev64q_u8(vreinterpretq_u8_u64(x));
  return vreinterpretq_u64_u8(vextq_u8(r, r, 8));
}
SIGNEDLINK_GHASH_INLINE V vxor(V a, V b) { return veorq_u64(a, b); }
SIGNEDLINK_GHASH_INLINE V fold(V x) { return veorq_u64(x, vextq_u64(x, x, 1)); }
// The whole register shifted by eight bytes: up (low half to high, zero
// below) and down (high half to low, zero above).
SIGNEDLINK_GHASH_INLINE V up8(V x) { return vextq_u64(vdupq_n_u64(0), x, 1); }
SIGNEDLINK_GHASH_INLINE V down8(V x) { return vextq_u64(x, vdupq_n_u64(0), 1); }
SIGNEDLINK_GHASH_INLINE V swap(V x) { return vextq_u64(x, x, 1); }
SIGNEDLINK_GHASH_INLINE V from_halves(uint64_t low, uint64_t high) {
  return vcombine_u64(vcreate_u64(low), vcreate_u64(high));
}
// Thirty-two registers hold every product of a group, so nothing is spilled
// and the compiler may schedule the multiplies as it likes (an in-order core
// depends on it).
SIGNEDLINK_GHASH_INLINE void in_order(V*, V*, V*) {}
SIGNEDLINK_GHASH_INLINE V reduction_constant() { return vcombine_u64(vcreate_u64(0xc200000000000000u), vcreate_u64(0)); }
SIGNEDLINK_GHASH_INLINE V mul_low(V a, V b) {
  V r;
  __asm__("pmull %0.1q, %1.1d, %2.1d" : "=w"(r) : "w"(a), "w"(b));
  return r;
}
SIGNEDLINK_GHASH_INLINE V mul_high(V a, V b) {
  V r;
  __asm__("pmull2 %0.1q, %1.2d, %2.2d" : "=w"(r) : "w"(a), "w"(b));
  return r;
}

#include "crypto/ghash_carryless_body.h"

#undef SIGNEDLINK_GHASH_INLINE
#undef SIGNEDLINK_GHASH_ENTRY

constexpr GhashImpl kPmull = {"pmull", init, prepare, update, finish};

}  // namespace

const GhashImpl* ghash_pmull_impl() {
  // kCpuClmul stands for the kernel's HWCAP_PMULL.
  return cpu_has(kCpuClmul) ? &kPmull : nullptr;
}

#else

const GhashImpl* ghash_pmull_impl() { return nullptr; }

#endif

}  // namespace signedlink
