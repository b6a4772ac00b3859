// AES-256 encryption (FIPS 197) behind one function table per code path: the
// constant-time bitsliced path everywhere, and the processor's AES
// instructions where it has them. The chooser picks a table once per process;
// every path gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/path_choice.h"
#include "crypto/aes_bitsliced.h"

namespace signedlink {

// The 15 round keys of AES-256 in the byte order of FIPS 197, as the AES
// instructions of every processor take them.
struct AesRoundKeys {
  alignas(16) uint8_t bytes[15 * 16];
};

// The key schedule of any path; only the member of the path in use is set.
union AesKey {
  AesBitslicedKey bitsliced;
  AesRoundKeys rounds;
};

// The functions of one path. expand_key fills out with the schedule of a
// 32-byte key; encrypt_block encrypts one block (out may equal in); ctr32
// XORs the counter-mode keystream into data in place, where counter is the
// first counter block, whose last four bytes are a big-endian counter that is
// advanced (modulo 2^32) by one for every block used, a final partial block
// included.
struct AesImpl {
  const char* name;  // short and lowercase: "bitsliced", "aes-ni", "armv8"
  // The bytes of AesKey that expand_key writes, all of which are wiped:
  // sizeof(AesKey) or sizeof(AesRoundKeys).
  size_t key_len;
  void (*expand_key)(AesKey* out, const uint8_t key[32]);
  void (*encrypt_block)(uint8_t out[16], const AesKey& key, const uint8_t in[16]);
  void (*ctr32)(std::span<uint8_t> data, uint8_t counter[16], const AesKey& key);
  // expand_key_hash does what expand_key does and writes the encryption of
  // the zero block (GCM's hash key) to h, made while the schedule is: null on
  // a path without it, where callers encrypt the block after the expansion.
  void (*expand_key_hash)(AesKey* out, const uint8_t key[32], uint8_t h[16]) = nullptr;
};

// aes_impl returns the table of the path that new objects run: the first
// hardware path the processor has (and the test mask leaves), otherwise the
// bitsliced one. The choice is made once per process, on first use.
[[nodiscard]] const AesImpl* aes_impl();

// aes_paths returns every AES path: the bitsliced one and the hardware ones
// in the chooser's order.
[[nodiscard]] const PathRegistry<AesImpl>& aes_paths();

}  // namespace signedlink
