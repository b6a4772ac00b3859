// SHA-256 compression with the ARMv8 SHA-256 instructions in AArch32 state
// (FIPS 180-4, section 6.2.2): the technique of sha256_armv8.cc in the
// 32-bit spelling, written as one asm statement for the reasons given in
// armv8_target.h. SHA256H.32 and SHA256H2.32 run four rounds on the state
// held as (A,B,C,D) in q0 and (E,F,G,H) in q1, each producing one half;
// SHA256SU0.32 and SHA256SU1.32 extend the message schedule four words at a
// time in q4-q7. The state stays in registers across all blocks of one call
// and is added to its value in memory after each block. No branch or memory
// index depends on the message or the state, by construction: the
// instructions take the same time whatever their operands, and every loop
// and index depends only on the block count and round numbers.
#include "crypto/sha256_aarch32.h"

#include "base/cpu_features.h"
#include "crypto/armv8_target.h"
#include "crypto/sha256_constants.h"

namespace signedlink {

#if defined(__arm__)
namespace {

// Four rounds on schedule words w (a q register) with the next four round
// constants, after which w is replaced by the words twelve groups on, from
// w1, w2 and w3 (the three groups after it).
#define SIGNEDLINK_SHA256_ROUNDS(w) \
  "vld1.32 {q3}, [%[k]]!\n\t"       \
  "vadd.i32 q3, q3, " w "\n\t"      \
  "vmov q2, q0\n\t"                 \
  "sha256h.32 q0, q1, q3\n\t"       \
  "sha256h2.32 q1, q2, q3\n\t"
#define SIGNEDLINK_SHA256_ROUNDS_EXTEND(w, w1, w2, w3) \
  "sha256su0.32 " w ", " w1 "\n\t"                     \
  "sha256su1.32 " w ", " w2 ", " w3 "\n\t"
#define SIGNEDLINK_SHA256_FOUR_GROUPS_EXTENDING    \
  SIGNEDLINK_SHA256_ROUNDS("q4")                   \
  SIGNEDLINK_SHA256_ROUNDS_EXTEND("q4", "q5", "q6", "q7") \
  SIGNEDLINK_SHA256_ROUNDS("q5")                   \
  SIGNEDLINK_SHA256_ROUNDS_EXTEND("q5", "q6", "q7", "q4") \
  SIGNEDLINK_SHA256_ROUNDS("q6")                   \
  SIGNEDLINK_SHA256_ROUNDS_EXTEND("q6", "q7", "q4", "q5") \
  SIGNEDLINK_SHA256_ROUNDS("q7")                   \
  SIGNEDLINK_SHA256_ROUNDS_EXTEND("q7", "q4", "q5", "q6")

void blocks_aarch32(uint32_t state[8], const uint8_t* blocks, size_t num_blocks) {
  if (num_blocks == 0) return;
  const uint32_t* k = nullptr;
  __asm__ volatile(
      SIGNEDLINK_A32_CRYPTO_BEGIN
      "vld1.32 {q0-q1}, [%[state]]\n"
      "1:\n\t"
      // Each 32-bit word of the message is big-endian.
      "vld1.8 {q4-q5}, [%[blocks]]!\n\t"
      "vld1.8 {q6-q7}, [%[blocks]]!\n\t"
      "vrev32.8 q4, q4\n\t"
      "vrev32.8 q5, q5\n\t"
      "vrev32.8 q6, q6\n\t"
      "vrev32.8 q7, q7\n\t"
      "mov %[k], %[constants]\n\t"
      SIGNEDLINK_SHA256_FOUR_GROUPS_EXTENDING
      SIGNEDLINK_SHA256_FOUR_GROUPS_EXTENDING
      SIGNEDLINK_SHA256_FOUR_GROUPS_EXTENDING
      SIGNEDLINK_SHA256_ROUNDS("q4")
      SIGNEDLINK_SHA256_ROUNDS("q5")
      SIGNEDLINK_SHA256_ROUNDS("q6")
      SIGNEDLINK_SHA256_ROUNDS("q7")
      // The block's result: the new halves plus the state before it.
      "vld1.32 {q2-q3}, [%[state]]\n\t"
      "vadd.i32 q0, q0, q2\n\t"
      "vadd.i32 q1, q1, q3\n\t"
      "vst1.32 {q0-q1}, [%[state]]\n\t"
      "subs %[n], %[n], #1\n\t"
      "bne 1b"
      SIGNEDLINK_A32_CRYPTO_END
      : [blocks] "+r"(blocks), [n] "+r"(num_blocks), [k] "=&r"(k)
      : [state] "r"(state), [constants] "r"(kSha256RoundConstants)
      : SIGNEDLINK_A32_NEON_CLOBBERS, "cc", "memory");
}

#undef SIGNEDLINK_SHA256_FOUR_GROUPS_EXTENDING
#undef SIGNEDLINK_SHA256_ROUNDS_EXTEND
#undef SIGNEDLINK_SHA256_ROUNDS

constexpr Sha256Impl kAarch32 = {"aarch32", blocks_aarch32, sha256_blocks_x3_in_turn<blocks_aarch32>,
                                 "in turn"};

}  // namespace

const Sha256Impl* sha256_aarch32_impl() {
  // kCpuSha256 stands for the kernel's HWCAP2_SHA2 (with HWCAP_NEON).
  return cpu_has(kCpuSha256) ? &kAarch32 : nullptr;
}

#else

const Sha256Impl* sha256_aarch32_impl() { return nullptr; }

#endif

}  // namespace signedlink
