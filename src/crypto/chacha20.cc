// ChaCha20 block function and keystream (RFC 8439): four blocks at once in
// SSE2 registers where the build has them (every x86-64 processor does; each
// register holds one state word of the four blocks, whose counters differ by
// 0 to 3), portable code for one block at a time elsewhere.
#include "crypto/chacha20.h"

#include "base/endian.h"
#include "base/fatal.h"
#include "base/memory.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace signedlink {
namespace {

#if !defined(__SSE2__)
inline uint32_t rotl32(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline void quarter_round(uint32_t* x, int a, int b, int c, int d) {
  x[a] += x[b]; x[d] = rotl32(x[d] ^ x[a], 16);
  x[c] += x[d]; x[b] = rotl32(x[b] ^ x[c], 12);
  x[a] += x[b]; x[d] = rotl32(x[d] ^ x[a], 8);
  x[c] += x[d]; x[b] = rotl32(x[b] ^ x[c], 7);
}
#else
template <int N>
inline __m128i rotl_lanes(__m128i v) {
  // By 16, a swap of each lane's two halves: two shuffles and no copy of v,
  // where shifts take three instructions and a spare register.
  if constexpr (N == 16) return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
  return _mm_or_si128(_mm_slli_epi32(v, N), _mm_srli_epi32(v, 32 - N));
}

inline void quarter_round(__m128i* x, int a, int b, int c, int d) {
  x[a] = _mm_add_epi32(x[a], x[b]);
  x[d] = rotl_lanes<16>(_mm_xor_si128(x[d], x[a]));
  x[c] = _mm_add_epi32(x[c], x[d]);
  x[b] = rotl_lanes<12>(_mm_xor_si128(x[b], x[c]));
  x[a] = _mm_add_epi32(x[a], x[b]);
  x[d] = rotl_lanes<8>(_mm_xor_si128(x[d], x[a]));
  x[c] = _mm_add_epi32(x[c], x[d]);
  x[b] = rotl_lanes<7>(_mm_xor_si128(x[b], x[c]));
}
#endif

// twenty_rounds runs ChaCha20's ten double rounds (columns, then diagonals)
// on the sixteen words of x: one block's words, or four blocks' words a lane
// each.
template <typename Word>
inline void twenty_rounds(Word* x) {
  for (int round = 0; round < 10; ++round) {
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
}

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

// chunk_from_state writes the keystream of one chunk: kChunkBlocks blocks from
// the counter state[12] on. A keystream shorter than a chunk, or its tail,
// takes a whole chunk and keeps what it needs, so each build has one block
// function: the SSE2 one where there is SSE2.
#if !defined(__SSE2__)
constexpr size_t kChunkBlocks = 1;

// Out of line: inlined into the keystream, clang makes it 1.3 KB larger on ARM.
[[gnu::noinline]] void chunk_from_state(uint8_t out[kChaCha20BlockLen], const uint32_t state[16]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = state[i];
  twenty_rounds(x);
  for (int i = 0; i < 16; ++i) store_le32(out + 4 * i, x[i] + state[i]);
  secure_wipe(x, sizeof x);
}
#else
constexpr size_t kChunkBlocks = 4;

void chunk_from_state(uint8_t out[4 * kChaCha20BlockLen], const uint32_t state[16]) {
  __m128i s[16];
  __m128i x[16];
  for (int i = 0; i < 16; ++i) s[i] = _mm_set1_epi32(static_cast<int>(state[i]));
  s[12] = _mm_add_epi32(s[12], _mm_set_epi32(3, 2, 1, 0));
  for (int i = 0; i < 16; ++i) x[i] = s[i];
  twenty_rounds(x);
  // Words 4j to 4j + 3 of the four blocks, turned from one word per register
  // into one block per register (a 4 x 4 transpose), then stored.
  for (int j = 0; j < 4; ++j) {
    const __m128i a = _mm_add_epi32(x[4 * j], s[4 * j]);
    const __m128i b = _mm_add_epi32(x[4 * j + 1], s[4 * j + 1]);
    const __m128i c = _mm_add_epi32(x[4 * j + 2], s[4 * j + 2]);
    const __m128i d = _mm_add_epi32(x[4 * j + 3], s[4 * j + 3]);
    const __m128i ab_lo = _mm_unpacklo_epi32(a, b);
    const __m128i cd_lo = _mm_unpacklo_epi32(c, d);
    const __m128i ab_hi = _mm_unpackhi_epi32(a, b);
    const __m128i cd_hi = _mm_unpackhi_epi32(c, d);
    uint8_t* at = out + 16 * j;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_unpacklo_epi64(ab_lo, cd_lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + kChaCha20BlockLen), _mm_unpackhi_epi64(ab_lo, cd_lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 2 * kChaCha20BlockLen), _mm_unpacklo_epi64(ab_hi, cd_hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 3 * kChaCha20BlockLen), _mm_unpackhi_epi64(ab_hi, cd_hi));
  }
  secure_wipe(x, sizeof x);
  secure_wipe(s, sizeof s);
}
#endif

}  // namespace

void chacha20_keystream(std::span<uint8_t> out, std::span<const uint8_t, kChaCha20KeyLen> key,
                        uint32_t counter, std::span<const uint8_t, kChaCha20NonceLen> nonce) {
  size_t num_blocks = out.size() / kChaCha20BlockLen + (out.size() % kChaCha20BlockLen != 0);
  if (num_blocks > (uint64_t{1} << 32) - counter) fatal_error("chacha20: block counter exhausted");
  uint32_t state[16];
  init_state(state, key.data(), counter, nonce.data());
  uint8_t* p = out.data();
  size_t left = out.size();
  constexpr size_t kChunkLen = kChunkBlocks * kChaCha20BlockLen;
  // A last part shorter than a chunk is computed into last and copied; the
  // counters past the last block needed may wrap, and their blocks are thrown
  // away. One call of chunk_from_state, so that it is inlined once.
  uint8_t last[kChunkLen];
  bool used_last = false;
  while (left != 0) {
    const bool whole = left >= kChunkLen;
    chunk_from_state(whole ? p : last, state);
    const size_t n = whole ? kChunkLen : left;
    if (!whole) {
      for (size_t i = 0; i < n; ++i) p[i] = last[i];
      used_last = true;
    }
    state[12] += kChunkBlocks;
    p += n;
    left -= n;
  }
  if (used_last) secure_wipe(last, sizeof last);
  secure_wipe(state, sizeof state);
}

}  // namespace signedlink
