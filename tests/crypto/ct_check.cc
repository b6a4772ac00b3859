// Constant-time check for the software crypto paths, run under valgrind's
// memcheck. The key, nonce, data and associated data are marked undefined, so
// memcheck reports any branch or memory address that depends on them
// ("conditional jump or move depends on uninitialised value", "use of
// uninitialised value of size N"), and the test fails on any report. Only the
// final verdict of a tag check is marked defined before it is branched on.
// Every secret-keyed primitive (AES, GHASH, AES-GCM seal and open, SHA-256,
// HMAC-SHA-256 with keys shorter and longer than a block, ChaCha20) runs
// over every length from 0 to 130 bytes, so that each loop, tail and block
// boundary of each runs with secret input.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/cpu_features.h"
#include "crypto/aes_bitsliced.h"
#include "crypto/aes_gcm.h"
#include "crypto/chacha20.h"
#include "crypto/ghash_masked.h"
#include "crypto/hmac_sha256.h"
#include "crypto/sha256.h"

using namespace signedlink;

namespace {

template <class T>
void secret(T& v) {
  VALGRIND_MAKE_MEM_UNDEFINED(&v, sizeof v);
}

template <size_t N>
void fill(uint8_t (&buf)[N], uint8_t seed) {
  for (size_t i = 0; i < N; ++i) buf[i] = static_cast<uint8_t>(seed + 31 * i);
}

}  // namespace

int main() {
  cpu_features_hide(kCpuAllFeatures);

  uint8_t key[32], nonce[12], data[83], aad[19];
  fill(key, 1);
  fill(nonce, 2);
  fill(data, 3);
  fill(aad, 4);
  secret(key);
  secret(nonce);
  secret(data);
  secret(aad);

  // AES key setup and the four-block encryption on their own.
  AesBitslicedKey aes_key;
  aes_bitsliced_expand_key(&aes_key, key);
  uint8_t blocks[64];
  std::memcpy(blocks, data, sizeof blocks);
  aes_bitsliced_encrypt4(blocks, aes_key, blocks);

  // GHASH on its own, with and without the four-block aggregation.
  GhashMaskedKey hash_key;
  ghash_masked_init(&hash_key, key);
  uint8_t state[16] = {};
  ghash_masked_update(state, hash_key, data);
  ghash_masked_prepare(&hash_key, 8);
  ghash_masked_update(state, hash_key, data);

  // GCM seal, then open with the right tag and with a wrong one.
  uint8_t tag[16];
  {
    AesGcm256 gcm(std::span<const uint8_t, 32>(key, 32));
    if (gcm.aes_path() != aes_paths().software || gcm.ghash_path() != ghash_paths().software) {
      std::fprintf(stderr, "ct_check: the software paths were not chosen\n");
      return 1;
    }
    if (!gcm.seal(data, tag, std::span<const uint8_t, 12>(nonce, 12), aad)) return 1;
    bool opened = gcm.open(data, std::span<const uint8_t, 16>(tag, 16),
                           std::span<const uint8_t, 12>(nonce, 12), aad);
    VALGRIND_MAKE_MEM_DEFINED(&opened, sizeof opened);
    if (!opened) {
      std::fprintf(stderr, "ct_check: open refused a good tag\n");
      return 1;
    }
    if (!gcm.seal(data, tag, std::span<const uint8_t, 12>(nonce, 12), aad)) return 1;
    tag[5] ^= 0x10;
    opened = gcm.open(data, std::span<const uint8_t, 16>(tag, 16),
                      std::span<const uint8_t, 12>(nonce, 12), aad);
    VALGRIND_MAKE_MEM_DEFINED(&opened, sizeof opened);
    if (opened) {
      std::fprintf(stderr, "ct_check: open accepted a bad tag\n");
      return 1;
    }
  }

  // Every length from 0 to 130 bytes through each primitive.
  constexpr size_t kMaxLen = 130;
  AesGcm256 gcm(std::span<const uint8_t, 32>(key, 32));
  for (size_t len = 0; len <= kMaxLen; ++len) {
    std::vector<uint8_t> msg(len + 1), other(len + 1), out(len + 1);
    for (size_t i = 0; i < len; ++i) {
      msg[i] = static_cast<uint8_t>(7 * i + len);
      other[i] = static_cast<uint8_t>(13 * i + 1);
    }
    VALGRIND_MAKE_MEM_UNDEFINED(msg.data(), len);
    VALGRIND_MAKE_MEM_UNDEFINED(other.data(), len);
    const std::span<const uint8_t> m(msg.data(), len);
    const std::span<const uint8_t> o(other.data(), len);

    ghash_masked_update(state, hash_key, m);

    std::memcpy(out.data(), msg.data(), len);
    if (!gcm.seal({out.data(), len}, tag, std::span<const uint8_t, 12>(nonce, 12), o)) return 1;
    bool opened = gcm.open({out.data(), len}, std::span<const uint8_t, 16>(tag, 16),
                           std::span<const uint8_t, 12>(nonce, 12), o);
    VALGRIND_MAKE_MEM_DEFINED(&opened, sizeof opened);
    if (!opened) {
      std::fprintf(stderr, "ct_check: open refused a good tag at length %zu\n", len);
      return 1;
    }

    uint8_t digest[32];
    sha256(digest, m);
    hmac_sha256(digest, m, o);  // the key: every length, below and above one block
    hmac_sha256(digest, key, m);
    {
      // The key set-up that hashes a message beside the two pad blocks (in
      // one block up to 55 bytes, through a context of its own past that).
      const std::span<const uint8_t> parts[2] = {m, {key, 5}};
      HmacSha256 ctx(o, digest, parts);
      ctx.update(m);
      ctx.final(digest);
    }

    chacha20_keystream({out.data(), len}, std::span<const uint8_t, 32>(key, 32), static_cast<uint32_t>(len),
                       std::span<const uint8_t, 12>(nonce, 12));
  }
  return 0;
}
