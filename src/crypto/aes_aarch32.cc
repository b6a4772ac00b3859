// AES-256 with the ARMv8 AES instructions in AArch32 state: the technique of
// aes_armv8.cc in the 32-bit spelling, each loop one asm statement for the
// reasons given in armv8_target.h. AESE.8 is AddRoundKey, SubBytes and
// ShiftRows, AESMC.8 is MixColumns, so a round is one pair of them and the
// last round ends with a plain XOR. The fifteen round keys do not fit in the
// eight q registers the kernels use beside the blocks, so they are loaded
// from the schedule round by round, two registers in turn so that the next
// key is on its way while the current one is used. The key schedule is the
// byte-oriented one of FIPS 197 with SubWord done by AESE on a register that
// holds the word in all four columns (ShiftRows then moves nothing). No
// branch or memory index depends on the key or the data, by construction: the
// instructions take the same time whatever their operands, and every loop and
// index depends only on lengths and round numbers.
#include "crypto/aes_aarch32.h"

#include <cstring>

#include "base/cpu_features.h"
#include "base/endian.h"
#include "base/memory.h"
#include "crypto/aes_schedule.h"
#include "crypto/armv8_target.h"

namespace signedlink {

#if defined(__arm__)
namespace {

// The fourteen rounds on the blocks that mix(k) and last(k) name, with the
// round keys read from %[kp] onwards and q4 and q5 taking them in turn: round
// r uses q4 when r is even, and the key two rounds on is loaded into the
// register as soon as the round has used it. After round 12 that is the
// fifteenth key, left in q4 for the final XOR, which xor_last does.
#define SIGNEDLINK_AES_LOAD(q) "vld1.8 {" q "}, [%[kp]]!\n\t"
#define SIGNEDLINK_AES_TWO_ROUNDS(mix) \
  mix("q4") SIGNEDLINK_AES_LOAD("q4") mix("q5") SIGNEDLINK_AES_LOAD("q5")
#define SIGNEDLINK_AES_ROUNDS(mix, last, xor_last)                                         \
  SIGNEDLINK_AES_LOAD("q4")                                                                \
  SIGNEDLINK_AES_LOAD("q5")                                                                \
  SIGNEDLINK_AES_TWO_ROUNDS(mix) SIGNEDLINK_AES_TWO_ROUNDS(mix) SIGNEDLINK_AES_TWO_ROUNDS(mix) \
  SIGNEDLINK_AES_TWO_ROUNDS(mix) SIGNEDLINK_AES_TWO_ROUNDS(mix) SIGNEDLINK_AES_TWO_ROUNDS(mix) \
  mix("q4") SIGNEDLINK_AES_LOAD("q4") last("q5") xor_last("q4")

// One block in q0.
#define SIGNEDLINK_AES_MIX1(k) "aese.8 q0, " k "\n\taesmc.8 q0, q0\n\t"
#define SIGNEDLINK_AES_LAST1(k) "aese.8 q0, " k "\n\t"
#define SIGNEDLINK_AES_XOR1(k) "veor q0, q0, " k "\n\t"
// Four blocks in q0-q3.
#define SIGNEDLINK_AES_MIX4(k)                                                         \
  "aese.8 q0, " k "\n\taesmc.8 q0, q0\n\taese.8 q1, " k "\n\taesmc.8 q1, q1\n\t"     \
  "aese.8 q2, " k "\n\taesmc.8 q2, q2\n\taese.8 q3, " k "\n\taesmc.8 q3, q3\n\t"
#define SIGNEDLINK_AES_LAST4(k) \
  "aese.8 q0, " k "\n\taese.8 q1, " k "\n\taese.8 q2, " k "\n\taese.8 q3, " k "\n\t"
#define SIGNEDLINK_AES_XOR4(k)                                                     \
  "veor q0, q0, " k "\n\tveor q1, q1, " k "\n\tveor q2, q2, " k "\n\tveor q3, q3, " k \
  "\n\t"

// The counter block for counter value %[ctr] + i in block register q<i>: a
// copy of the first counter block (q6) with its last word replaced by the
// value, big-endian.
#define SIGNEDLINK_AES_COUNTER(i, dhigh)     \
  "add %[t], %[ctr], #" #i "\n\t"            \
  "rev %[t], %[t]\n\t"                       \
  "vmov q" #i ", q6\n\t"                     \
  "vmov.32 " dhigh "[1], %[t]\n\t"

// sub_word is SubWord for the key schedule.
uint32_t sub_word(uint32_t w) {
  uint32_t out;
  __asm__(SIGNEDLINK_A32_CRYPTO_BEGIN
          "vdup.32 q0, %[w]\n\t"
          "vmov.i8 q1, #0\n\t"
          "aese.8 q0, q1\n\t"
          "vmov.32 %[out], d0[0]"
          SIGNEDLINK_A32_CRYPTO_END
          : [out] "=r"(out)
          : [w] "r"(w)
          : "d0", "d1", "d2", "d3");
  return out;
}

void expand_key(AesKey* out, const uint8_t key[32]) {
  uint32_t w[kAes256ScheduleWords];
  aes256_schedule_words(w, key, sub_word);
  for (unsigned i = 0; i < kAes256ScheduleWords; ++i) store_le32(out->rounds.bytes + 4 * i, w[i]);
  secure_wipe(w, sizeof w);
}

void encrypt_block(uint8_t out[16], const AesKey& key, const uint8_t in[16]) {
  const uint8_t* kp = nullptr;
  __asm__ volatile(SIGNEDLINK_A32_CRYPTO_BEGIN
                   "vld1.8 {q0}, [%[in]]\n\t"
                   "mov %[kp], %[rounds]\n\t"
                   SIGNEDLINK_AES_ROUNDS(SIGNEDLINK_AES_MIX1, SIGNEDLINK_AES_LAST1,
                                         SIGNEDLINK_AES_XOR1)
                   "vst1.8 {q0}, [%[out]]"
                   SIGNEDLINK_A32_CRYPTO_END
                   : [kp] "=&r"(kp)
                   : [in] "r"(in), [out] "r"(out), [rounds] "r"(key.rounds.bytes)
                   : SIGNEDLINK_A32_NEON_CLOBBERS, "memory");
}

// The counter-mode loop over %[n] groups of blocks at %[data]: counters
// fills the block registers from %[ctr] on, encrypt encrypts them, xor_data
// XORs them into the data and stores it, and the counter moves on by step.
#define SIGNEDLINK_AES_CTR_LOOP(counters, encrypt, xor_data, step)                        \
  __asm__ volatile(SIGNEDLINK_A32_CRYPTO_BEGIN                                            \
                   "vld1.8 {q6}, [%[counter]]\n"                                          \
                   "1:\n\t" counters "mov %[kp], %[rounds]\n\t" encrypt xor_data          \
                   "add %[ctr], %[ctr], #" #step "\n\t"                                   \
                   "subs %[n], %[n], #1\n\t"                                              \
                   "bne 1b" SIGNEDLINK_A32_CRYPTO_END                                      \
                   : [data] "+r"(data), [ctr] "+r"(value), [n] "+r"(num_groups),           \
                     [kp] "=&r"(kp), [t] "=&r"(t)                                          \
                   : [counter] "r"(counter), [rounds] "r"(key.rounds.bytes)                \
                   : SIGNEDLINK_A32_NEON_CLOBBERS, "cc", "memory")

// ctr_groups XORs the keystream of counter values *ctr, *ctr + 1, ... into
// num_groups groups of kBlocks blocks (four or one) at *p, and leaves *p and
// *ctr where it stopped. Out of line, so that the one-block loop serves both
// the whole blocks and the last partial one.
template <int kBlocks>
__attribute__((noinline)) void ctr_groups(uint8_t** p, uint32_t* ctr, size_t num_groups, const uint8_t counter[16],
                const AesKey& key) {
  static_assert(kBlocks == 4 || kBlocks == 1);
  uint8_t* data = *p;
  uint32_t value = *ctr;
  const uint8_t* kp = nullptr;
  uint32_t t = 0;
  if constexpr (kBlocks == 4) {
    SIGNEDLINK_AES_CTR_LOOP(
        SIGNEDLINK_AES_COUNTER(0, "d1") SIGNEDLINK_AES_COUNTER(1, "d3")
            SIGNEDLINK_AES_COUNTER(2, "d5") SIGNEDLINK_AES_COUNTER(3, "d7"),
        SIGNEDLINK_AES_ROUNDS(SIGNEDLINK_AES_MIX4, SIGNEDLINK_AES_LAST4, SIGNEDLINK_AES_XOR4),
        "vld1.8 {q4-q5}, [%[data]]\n\t"
        "veor q0, q0, q4\n\t"
        "veor q1, q1, q5\n\t"
        "vst1.8 {q0-q1}, [%[data]]!\n\t"
        "vld1.8 {q4-q5}, [%[data]]\n\t"
        "veor q2, q2, q4\n\t"
        "veor q3, q3, q5\n\t"
        "vst1.8 {q2-q3}, [%[data]]!\n\t",
        4);
  } else {
    SIGNEDLINK_AES_CTR_LOOP(
        SIGNEDLINK_AES_COUNTER(0, "d1"),
        SIGNEDLINK_AES_ROUNDS(SIGNEDLINK_AES_MIX1, SIGNEDLINK_AES_LAST1, SIGNEDLINK_AES_XOR1),
        "vld1.8 {q4}, [%[data]]\n\t"
        "veor q0, q0, q4\n\t"
        "vst1.8 {q0}, [%[data]]!\n\t",
        1);
  }
  *p = data;
  *ctr = value;
}

#undef SIGNEDLINK_AES_CTR_LOOP
#undef SIGNEDLINK_AES_COUNTER
#undef SIGNEDLINK_AES_XOR4
#undef SIGNEDLINK_AES_LAST4
#undef SIGNEDLINK_AES_MIX4
#undef SIGNEDLINK_AES_XOR1
#undef SIGNEDLINK_AES_LAST1
#undef SIGNEDLINK_AES_MIX1
#undef SIGNEDLINK_AES_ROUNDS
#undef SIGNEDLINK_AES_TWO_ROUNDS
#undef SIGNEDLINK_AES_LOAD

void ctr32(std::span<uint8_t> data, uint8_t counter[16], const AesKey& key) {
  uint32_t ctr = load_be32(counter + 12);
  uint8_t* p = data.data();
  const size_t len = data.size();
  if (len >= 64) ctr_groups<4>(&p, &ctr, len / 64, counter, key);
  if (len % 64 >= 16) ctr_groups<1>(&p, &ctr, len % 64 / 16, counter, key);
  const size_t left = len % 16;
  if (left > 0) {
    // The last partial block runs through a full block of its own; its
    // counter value is used up like any other.
    uint8_t last[16] = {};
    std::memcpy(last, p, left);
    uint8_t* q = last;
    ctr_groups<1>(&q, &ctr, 1, counter, key);
    std::memcpy(p, last, left);
    secure_wipe(last, sizeof last);
  }
  store_be32(counter + 12, ctr);
}

constexpr AesImpl kAarch32 = {"aarch32", sizeof(AesRoundKeys), expand_key,
                              encrypt_block, ctr32};

}  // namespace

const AesImpl* aes_aarch32_impl() {
  // kCpuAes stands for the kernel's HWCAP2_AES (with HWCAP_NEON).
  return cpu_has(kCpuAes) ? &kAarch32 : nullptr;
}

#else

const AesImpl* aes_aarch32_impl() { return nullptr; }

#endif

}  // namespace signedlink
