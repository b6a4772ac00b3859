// SHA-256 compression with the ARMv8 SHA-256 instructions (FIPS 180-4,
// section 6.2.2). SHA256H and SHA256H2 run four rounds on the state held as
// (A,B,C,D) and (E,F,G,H), each producing one half; SHA256SU0 and SHA256SU1
// extend the message schedule four words at a time. The state stays in two
// registers across all blocks of one call; the three single blocks of a keyed
// set-up run interleaved. No branch or memory index depends on the message or
// the state, by construction: the instructions take the same time whatever
// their operands, and every loop and index depends only on the block count
// and round numbers.
#include "crypto/sha256_armv8.h"

#include "base/cpu_features.h"
#include "crypto/armv8_target.h"
#include "crypto/sha256_constants.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace signedlink {

#if defined(__aarch64__)
namespace {

#define SIGNEDLINK_SHA2_INLINE SIGNEDLINK_ARMV8_SHA2 __attribute__((always_inline)) inline

using V = uint32x4_t;

// hash_abcd and hash_efgh give the new halves of the state after four
// rounds with wk (message words plus constants); both read the old halves.
SIGNEDLINK_SHA2_INLINE V hash_abcd(V abcd, V efgh, V wk) {
  __asm__("sha256h %q0, %q1, %2.4s" : "+w"(abcd) : "w"(efgh), "w"(wk));
  return abcd;
}
SIGNEDLINK_SHA2_INLINE V hash_efgh(V efgh, V abcd, V wk) {
  __asm__("sha256h2 %q0, %q1, %2.4s" : "+w"(efgh) : "w"(abcd), "w"(wk));
  return efgh;
}

// next_words gives schedule words 4g..4g+3 from the four groups before them.
SIGNEDLINK_SHA2_INLINE V next_words(V m0, V m1, V m2, V m3) {
  __asm__("sha256su0 %0.4s, %1.4s" : "+w"(m0) : "w"(m1));
  __asm__("sha256su1 %0.4s, %1.4s, %2.4s" : "+w"(m0) : "w"(m2), "w"(m3));
  return m0;
}

SIGNEDLINK_ARMV8_SHA2 void blocks_armv8(uint32_t state[8], const uint8_t* blocks,
                                        size_t num_blocks) {
  V abcd = vld1q_u32(state);
  V efgh = vld1q_u32(state + 4);
  for (size_t n = 0; n < num_blocks; ++n, blocks += 64) {
    const V abcd_in = abcd, efgh_in = efgh;
    // Each 32-bit word of the message is big-endian.
    V m[4];
    for (int i = 0; i < 4; ++i) m[i] = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(blocks + 16 * i)));
    for (int g = 0; g < 16; ++g) {
      V& words = m[g & 3];
      const V wk = vaddq_u32(words, vld1q_u32(kSha256RoundConstants + 4 * g));
      if (g < 12) words = next_words(words, m[(g + 1) & 3], m[(g + 2) & 3], m[(g + 3) & 3]);
      const V abcd_old = abcd;
      abcd = hash_abcd(abcd, efgh, wk);
      efgh = hash_efgh(efgh, abcd_old, wk);
    }
    abcd = vaddq_u32(abcd, abcd_in);
    efgh = vaddq_u32(efgh, efgh_in);
  }
  vst1q_u32(state, abcd);
  vst1q_u32(state + 4, efgh);
}

// blocks_x3_armv8 compresses three single blocks with their rounds side by
// side: each block's rounds form one chain of dependent SHA256H/SHA256H2, which
// an in-order core (most phones' small cores) cannot overlap with the next
// call's, so the three chains are interleaved here, group by group. The
// sixteen groups run as a loop of four turns of four; after its rounds, each
// group's words are replaced in place by those of the same group in the next
// turn (the last turn's go unused), so the loop has no first or last turn of
// its own. Three lanes take 18 of the 32 vector registers.
SIGNEDLINK_ARMV8_SHA2 void blocks_x3_armv8(uint32_t states[kSha256NumLanes][8],
                                           const uint8_t* blocks) {
  V abcd[kSha256NumLanes], efgh[kSha256NumLanes], abcd_in[kSha256NumLanes],
      efgh_in[kSha256NumLanes], m[kSha256NumLanes][4];
  for (size_t s = 0; s < kSha256NumLanes; ++s) {
    abcd[s] = abcd_in[s] = vld1q_u32(states[s]);
    efgh[s] = efgh_in[s] = vld1q_u32(states[s] + 4);
    for (int i = 0; i < 4; ++i) {
      m[s][i] = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(blocks + kSha256BlockLen * s + 16 * i)));
    }
  }
#pragma GCC unroll 1
  for (int turn = 0; turn < 4; ++turn) {
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      const V k = vld1q_u32(kSha256RoundConstants + 16 * turn + 4 * i);
#pragma GCC unroll 3
      for (size_t s = 0; s < kSha256NumLanes; ++s) {
        V* w = m[s];
        const V wk = vaddq_u32(w[i], k);
        w[i] = next_words(w[i], w[(i + 1) & 3], w[(i + 2) & 3], w[(i + 3) & 3]);
        const V abcd_old = abcd[s];
        abcd[s] = hash_abcd(abcd[s], efgh[s], wk);
        efgh[s] = hash_efgh(efgh[s], abcd_old, wk);
      }
    }
  }
  for (size_t s = 0; s < kSha256NumLanes; ++s) {
    vst1q_u32(states[s], vaddq_u32(abcd[s], abcd_in[s]));
    vst1q_u32(states[s] + 4, vaddq_u32(efgh[s], efgh_in[s]));
  }
}

#undef SIGNEDLINK_SHA2_INLINE

constexpr Sha256Impl kArmv8 = {"armv8", blocks_armv8, blocks_x3_armv8, "interleaved"};

}  // namespace

const Sha256Impl* sha256_armv8_impl() {
  // kCpuSha256 stands for the kernel's HWCAP_SHA2.
  return cpu_has(kCpuSha256) ? &kArmv8 : nullptr;
}

#else

const Sha256Impl* sha256_armv8_impl() { return nullptr; }

#endif

}  // namespace signedlink
