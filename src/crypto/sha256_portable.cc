// Portable SHA-256 compression (FIPS 180-4, section 6.2.2). The rounds are
// unrolled at compile time in groups of sixteen, so the eight working
// variables and the 16-word ring that holds the message schedule live in
// registers with fixed names; no branch or memory index depends on the
// message or the state.
#include "crypto/sha256_portable.h"

#include <bit>
#include <utility>

#include "base/endian.h"
#include "base/memory.h"
#include "crypto/sha256_constants.h"

namespace signedlink {
namespace {

// One round. The working variables a..h are v[(0 - i) & 7] ..
// v[(7 - i) & 7]: instead of shifting eight values each round, the names
// rotate, and since i is a constant the compiler resolves every index. i
// counts rounds modulo 16, which is all that the names and the ring w need;
// k is the round's constant. Rounds 16 and later (kExtend) first extend the
// schedule in place in w.
template <size_t i, bool kExtend>
[[gnu::always_inline]] inline void round_step(uint32_t (&v)[8], uint32_t (&w)[16], uint32_t k) {
  uint32_t& a = v[(0 - i) & 7];
  uint32_t& b = v[(1 - i) & 7];
  uint32_t& c = v[(2 - i) & 7];
  uint32_t& d = v[(3 - i) & 7];
  uint32_t& e = v[(4 - i) & 7];
  uint32_t& f = v[(5 - i) & 7];
  uint32_t& g = v[(6 - i) & 7];
  uint32_t& h = v[(7 - i) & 7];
  if constexpr (kExtend) {
    const uint32_t w15 = w[(i - 15) & 15];
    const uint32_t w2 = w[(i - 2) & 15];
    const uint32_t s0 = std::rotr(w15, 7) ^ std::rotr(w15, 18) ^ (w15 >> 3);
    const uint32_t s1 = std::rotr(w2, 17) ^ std::rotr(w2, 19) ^ (w2 >> 10);
    w[i & 15] += s0 + w[(i - 7) & 15] + s1;
  }
  const uint32_t big_s1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
  const uint32_t ch = g ^ (e & (f ^ g));
  const uint32_t t1 = h + big_s1 + ch + k + w[i & 15];
  const uint32_t big_s0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
  const uint32_t maj = b ^ ((a ^ b) & (b ^ c));
  d += t1;
  h = t1 + big_s0 + maj;
}

// Sixteen rounds with the constants k[0..15]: the first sixteen of a block
// read the message words; the other three groups extend the schedule. Each
// group is unrolled, and the three extending groups share one copy of the
// code (a full unroll of all 64 rounds costs twice the code for little gain).
template <bool kExtend, size_t... i>
[[gnu::always_inline]] inline void sixteen_rounds(uint32_t (&v)[8], uint32_t (&w)[16], const uint32_t* k,
                                                  std::index_sequence<i...>) {
  (round_step<i, kExtend>(v, w, k[i]), ...);
}

void blocks_portable(uint32_t state[8], const uint8_t* blocks, size_t num_blocks) {
  uint32_t v[8];
  uint32_t w[16];
  for (size_t n = 0; n < num_blocks; ++n, blocks += 64) {
    for (size_t j = 0; j < 8; ++j) v[j] = state[j];
    for (size_t j = 0; j < 16; ++j) w[j] = load_be32(blocks + 4 * j);
    sixteen_rounds<false>(v, w, kSha256RoundConstants, std::make_index_sequence<16>{});
    for (size_t r = 16; r < 64; r += 16) {
      sixteen_rounds<true>(v, w, kSha256RoundConstants + r, std::make_index_sequence<16>{});
    }
    for (size_t j = 0; j < 8; ++j) state[j] += v[j];
  }
  // The working variables and the schedule are derived from the message,
  // which may be secret (an HMAC key block, for one).
  secure_wipe(v, sizeof v);
  secure_wipe(w, sizeof w);
}

}  // namespace

const Sha256Impl kSha256Portable = {"portable", blocks_portable,
                                    sha256_blocks_x3_in_turn<blocks_portable>, "in turn"};

}  // namespace signedlink
