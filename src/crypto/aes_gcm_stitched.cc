// AES-256-GCM sealing in one pass with AES-NI and PCLMULQDQ. The separate
// steps hand every block through memory: the counter block and the lengths
// block as narrower stores that a whole-block load then waits for, the mask
// and the last partial block through buffers on the stack. Here the counter
// blocks, the mask E(J0), the partial block and the lengths block are made in
// registers; the whole ciphertext blocks are stored once and read back by the
// same 16-byte loads, which the processor forwards from the stores.
#include "crypto/aes_gcm_stitched.h"

#include <cstring>

#include "base/cpu_features.h"
#include "base/memory.h"
#include "crypto/aes_ni.h"
#include "crypto/ghash_clmul.h"

#if defined(__x86_64__)
#include <immintrin.h>
#include <wmmintrin.h>
#endif

namespace signedlink {

#if defined(__x86_64__)
namespace {

#define SIGNEDLINK_GHASH_HELPERS_ONLY
#include "crypto/ghash_clmul_lanes.h"
#include "crypto/ghash_carryless_body.h"
#undef SIGNEDLINK_GHASH_HELPERS_ONLY

#define SIGNEDLINK_STITCHED_INLINE __attribute__((target("aes,pclmul,sse4.1,ssse3"), always_inline)) inline

// Byte-shift controls for pshufb, read at an offset given by the length of
// the last partial block (not secret): 0x80 gives a zero byte.
alignas(16) constexpr uint8_t kShift[48] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

SIGNEDLINK_STITCHED_INLINE V with_counter(V base, uint32_t ctr) {
  return _mm_insert_epi32(base, static_cast<int>(__builtin_bswap32(ctr)), 3);
}

// keystream4 encrypts the four counter blocks from ctr, in registers.
SIGNEDLINK_STITCHED_INLINE void keystream4(V b[4], V base, uint32_t ctr, const uint8_t* rk) {
  const V k0 = load_aligned(rk);
  for (int i = 0; i < 4; ++i) b[i] = vxor(with_counter(base, ctr + static_cast<uint32_t>(i)), k0);
#pragma GCC unroll 13
  for (int r = 1; r < 14; ++r) {
    const V k = load_aligned(rk + 16 * r);
    for (int i = 0; i < 4; ++i) b[i] = _mm_aesenc_si128(b[i], k);
  }
  const V last = load_aligned(rk + 16 * 14);
  for (int i = 0; i < 4; ++i) b[i] = _mm_aesenclast_si128(b[i], last);
}

// The blocks GHASH sums, as lanes: the whole ciphertext blocks where they
// were stored, then the tail and the lengths block from registers.
struct Blocks {
  const uint8_t* p;
  size_t num_whole, num_blocks;
  V tail, lengths;
  SIGNEDLINK_STITCHED_INLINE V lane(size_t at) const {
    return at < num_whole ? byte_reverse(load(p + 16 * at)) : at + 1 == num_blocks ? lengths : tail;
  }
};

// sum_lanes adds num blocks from at, the first XORed with y, times H^num
// down to H into w. The powers are read where the key holds them (no copy on
// the stack to wipe).
SIGNEDLINK_STITCHED_INLINE void sum_lanes(Wide* w, V y, const Blocks& blocks, size_t at, size_t num,
                                          const GhashClmulKey& key) {
  mul_first(w, vxor(y, blocks.lane(at)), load_aligned(key.powers[num - 1]), load_aligned(key.folded[num - 1]));
  for (size_t j = 1; j < num; ++j) {
    mul_add(w, blocks.lane(at + j), load_aligned(key.powers[num - 1 - j]), load_aligned(key.folded[num - 1 - j]));
  }
}

// seal: the blocks are enciphered four at a time from counter value 2, the
// whole ones stored as they come. The last partial block's plaintext is read
// before any store, as the last 16 bytes of the data shifted down, and its
// ciphertext written back the same way, so no byte beyond the data is read
// or written. GHASH then sums the blocks in groups as wide as the powers
// prepared, the first group shorter, one reduction each, as ghash_clmul's
// absorb does. No branch or memory index depends on the key or the data.
[[gnu::noinline]] __attribute__((target("aes,pclmul,sse4.1,ssse3"))) void seal(
    std::span<uint8_t> data, uint8_t tag[16], const uint8_t nonce[12], const AesKey& aes_key,
    const GhashKey& hash_key) {
  const uint8_t* rk = aes_key.rounds.bytes;
  uint8_t* p = data.data();
  const size_t len = data.size(), num_whole = len / 16, tail_len = len % 16;
  uint64_t nonce_low;
  uint32_t nonce_high;
  std::memcpy(&nonce_low, nonce, 8);
  std::memcpy(&nonce_high, nonce + 8, 4);
  const V base = _mm_insert_epi32(_mm_cvtsi64_si128(static_cast<long long>(nonce_low)),
                                  static_cast<int>(nonce_high), 2);

  // The tail's plaintext, zero-padded.
  V tail = _mm_setzero_si128();
  uint8_t short_block[16] = {};
  if (tail_len != 0) {
    if (len >= 16) {
      tail = _mm_shuffle_epi8(load(p + len - 16), load(kShift + 32 - tail_len));
    } else {
      copy_bytes(short_block, p, len);
      tail = load(short_block);
    }
  }

  // The whole blocks, four per pass, the last pass also the tail: a single
  // copy of the rounds. The tail's keystream is used in the pass that makes
  // it, so that no keystream outlives its pass (and none is spilled to the
  // stack).
  const size_t num_enciphered = num_whole + (tail_len != 0 ? 1 : 0);
  for (size_t i = 0; i < num_enciphered; i += 4) {
    V b[4];
    keystream4(b, base, static_cast<uint32_t>(i) + 2, rk);
    for (size_t j = 0; j < 4; ++j) {
      if (i + j < num_whole) store(p + 16 * (i + j), vxor(b[j], load(p + 16 * (i + j))));
    }
    if (tail_len != 0 && i + 4 >= num_enciphered) {
      const size_t at = num_whole % 4;
      const V ks = at == 0 ? b[0] : at == 1 ? b[1] : at == 2 ? b[2] : b[3];
      // The tail's keystream beyond its bytes is cleared by the shift down.
      tail = vxor(tail, _mm_shuffle_epi8(_mm_shuffle_epi8(ks, load(kShift + tail_len)),
                                         load(kShift + 32 - tail_len)));
    }
  }
  if (tail_len != 0) {
    if (len >= 16) {
      // The last 16 bytes: the end of the last whole block (as stored) and
      // the tail's ciphertext.
      const V before = _mm_shuffle_epi8(load(p + len - 16 - tail_len), load(kShift + 16 + tail_len));
      store(p + len - 16, _mm_or_si128(before, _mm_shuffle_epi8(tail, load(kShift + tail_len))));
    } else {
      store(short_block, tail);
      copy_bytes(p, short_block, len);
    }
  }
  secure_wipe(short_block, sizeof short_block);

  // The tag's mask, E(J0): independent of the GHASH chain below, it runs
  // beside it.
  V mask = vxor(with_counter(base, 1), load_aligned(rk));
#pragma GCC unroll 1
  for (int r = 1; r < 14; ++r) mask = _mm_aesenc_si128(mask, load_aligned(rk + 16 * r));
  mask = _mm_aesenclast_si128(mask, load_aligned(rk + 16 * 14));

  // GHASH of the ciphertext blocks, the tail and the lengths (the bit length
  // of the data; no associated data), each group's sum reduced once.
  const GhashClmulKey& key = hash_key.clmul;
  const size_t width = key.num_powers;
  const size_t num_blocks = num_whole + (tail_len != 0 ? 1 : 0) + 1;
  const V lengths = _mm_cvtsi64_si128(static_cast<long long>(uint64_t{len} * 8));
  const Blocks blocks{p, num_whole, num_blocks, byte_reverse(tail), lengths};
  V y = _mm_setzero_si128();
  // The first group shorter where the count is not a multiple of the width
  // (1, 2, 4 or 8, so the remainder is a mask).
  size_t num = num_blocks > width ? ((num_blocks - 1) & (width - 1)) + 1 : num_blocks;
  for (size_t at = 0; at < num_blocks; at += num, num = width) {
    // The key through a pointer the compiler cannot follow from one group
    // to the next, so that it reads the powers in place each time rather
    // than hoisting them out of the loop and spilling them to the stack.
    const GhashClmulKey* k = &key;
    __asm__ __volatile__("" : "+r"(k));
    Wide w;
    sum_lanes(&w, y, blocks, at, num, *k);
    y = reduce(w);
  }
  store(tag, vxor(byte_reverse(y), mask));
}

#undef SIGNEDLINK_STITCHED_INLINE
#undef SIGNEDLINK_GHASH_INLINE

// Up to 256 bytes: there key set-up and seal take a tenth (256 bytes) to
// nearly a third (64 bytes) fewer cycles than with the separate steps, for
// up to 200 more instructions (fewer below about 100 bytes); at 352 bytes the
// one pass is about as fast and takes 270 more, the separate steps'
// fixed-width group sums being shorter than its one group loop.
constexpr AesGcmSealImpl kStitched = {"aes-ni+clmul", &kAesNi, &kGhashClmul, 256, seal};

}  // namespace

const AesGcmSealImpl* aes_gcm_stitched_impl() {
  // kCpuAes (AES-NI, CPUID.1:ECX[25], with SSE4.1) and kCpuClmul
  // (PCLMULQDQ, CPUID.1:ECX[1], with SSSE3): the two tables it runs beside.
  return cpu_has(kCpuAes | kCpuClmul) ? &kStitched : nullptr;
}

#else

const AesGcmSealImpl* aes_gcm_stitched_impl() { return nullptr; }

#endif

}  // namespace signedlink
