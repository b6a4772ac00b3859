// AES-256 with the ARMv8 AES instructions. AESE is AddRoundKey, SubBytes and
// ShiftRows, AESMC is MixColumns, so a round is one pair of them and the last
// round ends with a plain XOR. The key schedule is the byte-oriented one of
// FIPS 197 with SubWord done by AESE on a register that holds the word in all
// four columns (ShiftRows then moves nothing). No branch or memory index
// depends on the key or the data, by construction: the instructions take the
// same time whatever their operands, and every loop and index depends only on
// lengths and round numbers.
#include "crypto/aes_armv8.h"

#include "base/cpu_features.h"
#include "base/endian.h"
#include "base/memory.h"
#include "crypto/aes_schedule.h"
#include "crypto/armv8_target.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace signedlink {

#if defined(__aarch64__)
namespace {

#define SIGNEDLINK_AES_INLINE SIGNEDLINK_ARMV8_AES __attribute__((always_inline)) inline

// round_mix is one full round: AESE then AESMC, kept together so that the
// processor can fuse them.
SIGNEDLINK_AES_INLINE uint8x16_t round_mix(uint8x16_t x, uint8x16_t k) {
  __asm__("aese %0.16b, %1.16b\n\taesmc %0.16b, %0.16b" : "+w"(x) : "w"(k));
  return x;
}

SIGNEDLINK_AES_INLINE uint8x16_t round_last(uint8x16_t x, uint8x16_t k) {
  __asm__("aese %0.16b, %1.16b" : "+w"(x) : "w"(k));
  return x;
}

// sub_word is SubWord for the key schedule; it is called from code without
// the target attribute, so it is not forced inline.
SIGNEDLINK_ARMV8_AES uint32_t sub_word(uint32_t w) {
  const uint8x16_t x = round_last(vreinterpretq_u8_u32(vdupq_n_u32(w)), vdupq_n_u8(0));
  return vgetq_lane_u32(vreinterpretq_u32_u8(x), 0);
}

SIGNEDLINK_AES_INLINE uint8x16_t encrypt(uint8x16_t x, const uint8x16_t rk[15]) {
#pragma GCC unroll 13
  for (int r = 0; r < 13; ++r) x = round_mix(x, rk[r]);
  return veorq_u8(round_last(x, rk[13]), rk[14]);
}

SIGNEDLINK_AES_INLINE uint8x16_t with_counter(uint8x16_t base, uint32_t ctr) {
  return vreinterpretq_u8_u32(
      vsetq_lane_u32(__builtin_bswap32(ctr), vreinterpretq_u32_u8(base), 3));
}

SIGNEDLINK_ARMV8_AES void expand_key(AesKey* out, const uint8_t key[32]) {
  uint32_t w[kAes256ScheduleWords];
  aes256_schedule_words(w, key, sub_word);
  for (unsigned i = 0; i < kAes256ScheduleWords; ++i) store_le32(out->rounds.bytes + 4 * i, w[i]);
  secure_wipe(w, sizeof w);
}

// The round keys are loaded into registers (fifteen of the thirty-two) and
// used there: every index into rk is a constant once the loops are unrolled,
// so no copy of the schedule is made on the stack, and none is wiped (a wipe
// would make the compiler store the registers to the stack first).
SIGNEDLINK_ARMV8_AES void encrypt_block(uint8_t out[16], const AesKey& key, const uint8_t in[16]) {
  uint8x16_t rk[15];
  for (int r = 0; r < 15; ++r) rk[r] = vld1q_u8(key.rounds.bytes + 16 * r);
  vst1q_u8(out, encrypt(vld1q_u8(in), rk));
}

SIGNEDLINK_ARMV8_AES void ctr32(std::span<uint8_t> data, uint8_t counter[16], const AesKey& key) {
  uint8x16_t rk[15];
  for (int r = 0; r < 15; ++r) rk[r] = vld1q_u8(key.rounds.bytes + 16 * r);
  const uint8x16_t base = vld1q_u8(counter);
  uint32_t ctr = load_be32(counter + 12);
  uint8_t* p = data.data();
  size_t left = data.size();

  // Eight independent blocks keep the AES unit busy while each round's
  // result is still in flight.
  while (left >= 128) {
    uint8x16_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = with_counter(base, ctr + static_cast<uint32_t>(i));
#pragma GCC unroll 13
    for (int r = 0; r < 13; ++r)
      for (int i = 0; i < 8; ++i) b[i] = round_mix(b[i], rk[r]);
    for (int i = 0; i < 8; ++i) {
      b[i] = veorq_u8(round_last(b[i], rk[13]), rk[14]);
      vst1q_u8(p + 16 * i, veorq_u8(b[i], vld1q_u8(p + 16 * i)));
    }
    ctr += 8;
    p += 128;
    left -= 128;
  }
  while (left >= 16) {
    vst1q_u8(p, veorq_u8(encrypt(with_counter(base, ctr), rk), vld1q_u8(p)));
    ++ctr;
    p += 16;
    left -= 16;
  }
  if (left > 0) {
    uint8_t stream[16];
    vst1q_u8(stream, encrypt(with_counter(base, ctr), rk));
    for (size_t i = 0; i < left; ++i) p[i] ^= stream[i];
    ++ctr;
    secure_wipe(stream, sizeof stream);
  }
  store_be32(counter + 12, ctr);
}

#undef SIGNEDLINK_AES_INLINE

constexpr AesImpl kArmv8 = {"armv8", sizeof(AesRoundKeys), expand_key, encrypt_block, ctr32};

}  // namespace

const AesImpl* aes_armv8_impl() {
  // kCpuAes stands for the kernel's HWCAP_AES.
  return cpu_has(kCpuAes) ? &kArmv8 : nullptr;
}

#else

const AesImpl* aes_armv8_impl() { return nullptr; }

#endif

}  // namespace signedlink
