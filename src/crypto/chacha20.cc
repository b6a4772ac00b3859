// ChaCha20 block function and keystream (RFC 8439), portable code.
#include "crypto/chacha20.h"

#include "base/endian.h"
#include "base/fatal.h"
#include "base/memory.h"

namespace signedlink {
namespace {

inline uint32_t rotl32(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline void quarter_round(uint32_t* x, int a, int b, int c, int d) {
  x[a] += x[b]; x[d] = rotl32(x[d] ^ x[a], 16);
  x[c] += x[d]; x[b] = rotl32(x[b] ^ x[c], 12);
  x[a] += x[b]; x[d] = rotl32(x[d] ^ x[a], 8);
  x[c] += x[d]; x[b] = rotl32(x[b] ^ x[c], 7);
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

void block_from_state(uint8_t out[kChaCha20BlockLen], const uint32_t state[16]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = state[i];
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
  for (int i = 0; i < 16; ++i) store_le32(out + 4 * i, x[i] + state[i]);
  secure_wipe(x, sizeof x);
}

}  // namespace

void chacha20_keystream(std::span<uint8_t> out, std::span<const uint8_t, kChaCha20KeyLen> key,
                        uint32_t counter, std::span<const uint8_t, kChaCha20NonceLen> nonce) {
  size_t num_blocks = out.size() / kChaCha20BlockLen + (out.size() % kChaCha20BlockLen != 0);
  if (num_blocks > (uint64_t{1} << 32) - counter) fatal_error("chacha20: block counter exhausted");
  uint32_t state[16];
  init_state(state, key.data(), counter, nonce.data());
  uint8_t* p = out.data();
  size_t left = out.size();
  while (left >= kChaCha20BlockLen) {
    block_from_state(p, state);
    ++state[12];
    p += kChaCha20BlockLen;
    left -= kChaCha20BlockLen;
  }
  if (left != 0) {
    uint8_t last[kChaCha20BlockLen];
    block_from_state(last, state);
    for (size_t i = 0; i < left; ++i) p[i] = last[i];
    secure_wipe(last, sizeof last);
  }
  secure_wipe(state, sizeof state);
}

}  // namespace signedlink
