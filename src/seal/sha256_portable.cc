// Portable SHA-256 compression (FIPS 180-4, section 6.2.2). The 64 rounds are
// unrolled at compile time, so the eight working variables and the 16-word
// ring that holds the message schedule live in registers with fixed names; no
// branch or memory index depends on the message or the state.
#include "seal/sha256_portable.h"

#include <bit>
#include <utility>

#include "base/memory.h"

namespace signedlink {
namespace {

// The round constants of FIPS 180-4, section 4.2.2.
constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

inline uint32_t load_be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

// One round, number i. The working variables a..h are v[(0 - i) & 7] ..
// v[(7 - i) & 7]: instead of shifting eight values each round, the names
// rotate, and since i is a constant the compiler resolves every index.
// Rounds 16 and later first extend the schedule in place in the ring w.
template <size_t i>
[[gnu::always_inline]] inline void round_step(uint32_t (&v)[8], uint32_t (&w)[16]) {
  uint32_t& a = v[(0 - i) & 7];
  uint32_t& b = v[(1 - i) & 7];
  uint32_t& c = v[(2 - i) & 7];
  uint32_t& d = v[(3 - i) & 7];
  uint32_t& e = v[(4 - i) & 7];
  uint32_t& f = v[(5 - i) & 7];
  uint32_t& g = v[(6 - i) & 7];
  uint32_t& h = v[(7 - i) & 7];
  if constexpr (i >= 16) {
    const uint32_t w15 = w[(i - 15) & 15];
    const uint32_t w2 = w[(i - 2) & 15];
    const uint32_t s0 = std::rotr(w15, 7) ^ std::rotr(w15, 18) ^ (w15 >> 3);
    const uint32_t s1 = std::rotr(w2, 17) ^ std::rotr(w2, 19) ^ (w2 >> 10);
    w[i & 15] += s0 + w[(i - 7) & 15] + s1;
  }
  const uint32_t big_s1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
  const uint32_t ch = g ^ (e & (f ^ g));
  const uint32_t t1 = h + big_s1 + ch + kRoundConstants[i] + w[i & 15];
  const uint32_t big_s0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
  const uint32_t maj = b ^ ((a ^ b) & (b ^ c));
  d += t1;
  h = t1 + big_s0 + maj;
}

template <size_t... i>
[[gnu::always_inline]] inline void all_rounds(uint32_t (&v)[8], uint32_t (&w)[16],
                                              std::index_sequence<i...>) {
  (round_step<i>(v, w), ...);
}

}  // namespace

void sha256_blocks_portable(uint32_t state[8], const uint8_t* blocks, size_t num_blocks) {
  uint32_t v[8];
  uint32_t w[16];
  for (size_t n = 0; n < num_blocks; ++n, blocks += 64) {
    for (size_t j = 0; j < 8; ++j) v[j] = state[j];
    for (size_t j = 0; j < 16; ++j) w[j] = load_be32(blocks + 4 * j);
    all_rounds(v, w, std::make_index_sequence<64>{});
    for (size_t j = 0; j < 8; ++j) state[j] += v[j];
  }
  // The working variables and the schedule are derived from the message,
  // which may be secret (an HMAC key block, for one).
  secure_wipe(v, sizeof v);
  secure_wipe(w, sizeof w);
}

}  // namespace signedlink
