// ChaCha20 keystream (RFC 8439): the driver that runs a path's chunks, the
// chooser, and the path every build of its processor has, chosen at compile
// time: four blocks at once in SSE2 registers on x86-64 and x86, in NEON
// registers on arm64 (and 32-bit ARM builds that enable NEON), each register
// holding one state word of the four blocks, whose counters differ by 0 to 3;
// portable code for one block at a time elsewhere.
#include "crypto/chacha20.h"

#include <iterator>

#include "base/endian.h"
#include "base/fatal.h"
#include "base/memory.h"
#include "crypto/chacha20_avx512.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define SIGNEDLINK_CHACHA20_SSE2 1
#elif defined(__ARM_NEON) && !defined(__ARM_BIG_ENDIAN)
#include <arm_neon.h>
#define SIGNEDLINK_CHACHA20_NEON 1
#endif

#include "crypto/chacha20_rounds.h"

namespace signedlink {
namespace {

#if defined(SIGNEDLINK_CHACHA20_SSE2)
struct Sse2Lanes {
  static __m128i splat(uint32_t v) { return _mm_set1_epi32(static_cast<int>(v)); }
  static __m128i counters() { return _mm_set_epi32(3, 2, 1, 0); }
  static __m128i add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
  static __m128i eor(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }
  template <int N>
  static __m128i rotl(__m128i v) {
    // By 16, a swap of each lane's two halves: two shuffles and no copy of v,
    // where shifts take three instructions and a spare register.
    if constexpr (N == 16) return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
    return _mm_or_si128(_mm_slli_epi32(v, N), _mm_srli_epi32(v, 32 - N));
  }
};

void sse2_chunk(uint8_t* out, const uint32_t state[16]) {
  __m128i x[16];
  chacha20_block_words<Sse2Lanes>(x, state);
  // Words 4j to 4j + 3 of the four blocks, turned from one word per register
  // into one block per register (a 4 x 4 transpose), then stored.
  for (int j = 0; j < 4; ++j) {
    const __m128i ab_lo = _mm_unpacklo_epi32(x[4 * j], x[4 * j + 1]);
    const __m128i cd_lo = _mm_unpacklo_epi32(x[4 * j + 2], x[4 * j + 3]);
    const __m128i ab_hi = _mm_unpackhi_epi32(x[4 * j], x[4 * j + 1]);
    const __m128i cd_hi = _mm_unpackhi_epi32(x[4 * j + 2], x[4 * j + 3]);
    uint8_t* at = out + 16 * j;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_unpacklo_epi64(ab_lo, cd_lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + kChaCha20BlockLen), _mm_unpackhi_epi64(ab_lo, cd_lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 2 * kChaCha20BlockLen), _mm_unpacklo_epi64(ab_hi, cd_hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 3 * kChaCha20BlockLen), _mm_unpackhi_epi64(ab_hi, cd_hi));
  }
  secure_wipe(x, sizeof x);
}

constexpr ChaCha20Impl kBuildPath = {"sse2", 4, sse2_chunk};
#elif defined(SIGNEDLINK_CHACHA20_NEON)
struct NeonLanes {
  static uint32x4_t splat(uint32_t v) { return vdupq_n_u32(v); }
  static uint32x4_t counters() {
    static constexpr uint32_t kCounters[4] = {0, 1, 2, 3};
    return vld1q_u32(kCounters);
  }
  static uint32x4_t add(uint32x4_t a, uint32x4_t b) { return vaddq_u32(a, b); }
  static uint32x4_t eor(uint32x4_t a, uint32x4_t b) { return veorq_u32(a, b); }
  template <int N>
  static uint32x4_t rotl(uint32x4_t v) {
    // By 16, a swap of each lane's two halves; otherwise a shift left and a
    // shift right that inserts into it.
    if constexpr (N == 16) return vreinterpretq_u32_u16(vrev32q_u16(vreinterpretq_u16_u32(v)));
    return vsriq_n_u32(vshlq_n_u32(v, N), v, 32 - N);
  }
};

void neon_chunk(uint8_t* out, const uint32_t state[16]) {
  uint32x4_t x[16];
  chacha20_block_words<NeonLanes>(x, state);
  // Words 4j to 4j + 3 of the four blocks, turned into one block per
  // register (a 4 x 4 transpose), then stored; the processor is
  // little-endian, so each lane is stored as the block's bytes.
  for (int j = 0; j < 4; ++j) {
    const uint32x4x2_t ab = vzipq_u32(x[4 * j], x[4 * j + 1]);
    const uint32x4x2_t cd = vzipq_u32(x[4 * j + 2], x[4 * j + 3]);
    uint8_t* at = out + 16 * j;
    vst1q_u8(at, vreinterpretq_u8_u32(vcombine_u32(vget_low_u32(ab.val[0]), vget_low_u32(cd.val[0]))));
    vst1q_u8(at + kChaCha20BlockLen,
             vreinterpretq_u8_u32(vcombine_u32(vget_high_u32(ab.val[0]), vget_high_u32(cd.val[0]))));
    vst1q_u8(at + 2 * kChaCha20BlockLen,
             vreinterpretq_u8_u32(vcombine_u32(vget_low_u32(ab.val[1]), vget_low_u32(cd.val[1]))));
    vst1q_u8(at + 3 * kChaCha20BlockLen,
             vreinterpretq_u8_u32(vcombine_u32(vget_high_u32(ab.val[1]), vget_high_u32(cd.val[1]))));
  }
  secure_wipe(x, sizeof x);
}

constexpr ChaCha20Impl kBuildPath = {"neon", 4, neon_chunk};
#else
struct WordLanes {
  static uint32_t splat(uint32_t v) { return v; }
  static uint32_t counters() { return 0; }
  static uint32_t add(uint32_t a, uint32_t b) { return a + b; }
  static uint32_t eor(uint32_t a, uint32_t b) { return a ^ b; }
  template <int N>
  static uint32_t rotl(uint32_t v) {
    return (v << N) | (v >> (32 - N));
  }
};

void portable_chunk(uint8_t* out, const uint32_t state[16]) {
  uint32_t x[16];
  chacha20_block_words<WordLanes>(x, state);
  for (int i = 0; i < 16; ++i) store_le32(out + 4 * i, x[i]);
  secure_wipe(x, sizeof x);
}

constexpr ChaCha20Impl kBuildPath = {"portable", 1, portable_chunk};
#endif

// Every path's chunk fits in the keystream's tail buffer; each wider path's
// file checks its own table the same way.
static_assert(kBuildPath.num_blocks <= kChaCha20MaxChunkBlocks);

// The wider paths, in the order the chooser prefers them.
constexpr PathRegistry<ChaCha20Impl>::Getter kWider[] = {chacha20_avx512_impl};
constexpr PathRegistry<ChaCha20Impl> kPaths{&kBuildPath, kWider, std::size(kWider)};

PathChoice<ChaCha20Impl> g_choice;

const ChaCha20Impl* choose() { return kPaths.choose(); }

// The initial state: "expand 32-byte k", the key, the counter, the nonce.
void init_state(uint32_t state[16], const uint8_t* key, uint32_t counter, const uint8_t* nonce) {
  state[0] = 0x61707865u;
  state[1] = 0x3320646eu;
  state[2] = 0x79622d32u;
  state[3] = 0x6b206574u;
  for (int i = 0; i < 8; ++i) state[4 + i] = load_le32(key + 4 * i);
  state[12] = counter;
  for (int i = 0; i < 3; ++i) state[13 + i] = load_le32(nonce + 4 * i);
}

}  // namespace

const PathRegistry<ChaCha20Impl>& chacha20_paths() { return kPaths; }

const ChaCha20Impl* chacha20_impl() { return g_choice.get(choose); }

void chacha20_keystream_on(const ChaCha20Impl& path, std::span<uint8_t> out,
                           std::span<const uint8_t, kChaCha20KeyLen> key, uint32_t counter,
                           std::span<const uint8_t, kChaCha20NonceLen> nonce) {
  size_t num_blocks = out.size() / kChaCha20BlockLen + (out.size() % kChaCha20BlockLen != 0);
  if (num_blocks > (uint64_t{1} << 32) - counter) fatal_error("chacha20: block counter exhausted");
  uint32_t state[16];
  init_state(state, key.data(), counter, nonce.data());
  uint8_t* p = out.data();
  size_t left = out.size();
  const size_t chunk_len = path.num_blocks * kChaCha20BlockLen;
  for (; left >= chunk_len; p += chunk_len, left -= chunk_len) {
    path.chunk(p, state);
    state[12] += static_cast<uint32_t>(path.num_blocks);
  }
  if (left != 0) {
    // A last part shorter than a chunk is made into last and copied; the
    // counters past the last block needed may wrap, and their blocks are
    // thrown away.
    uint8_t last[kChaCha20MaxChunkBlocks * kChaCha20BlockLen];
    path.chunk(last, state);
    for (size_t i = 0; i < left; ++i) p[i] = last[i];
    secure_wipe(last, chunk_len);
  }
  secure_wipe(state, sizeof state);
}

void chacha20_keystream(std::span<uint8_t> out, std::span<const uint8_t, kChaCha20KeyLen> key,
                        uint32_t counter, std::span<const uint8_t, kChaCha20NonceLen> nonce) {
  chacha20_keystream_on(*chacha20_impl(), out, key, counter, nonce);
}

}  // namespace signedlink
