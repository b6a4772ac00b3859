// Portable constant-time AES-256 encryption (FIPS 197), bitsliced: eight 64-bit
// words hold four blocks, one word per bit of every byte, and the S-box is a
// Boolean circuit, so no table is ever indexed by key or data and no branch
// depends on them. Only encryption is provided (GCM runs AES in counter mode).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace signedlink {

struct AesImpl;

inline constexpr size_t kAesBitslicedRounds = 14;

// The AES-256 key schedule in bitsliced form: each round key is spread over
// eight words and repeated for the four blocks a word holds.
struct AesBitslicedKey {
  uint64_t round_keys[(kAesBitslicedRounds + 1) * 8];
};

// kAesBitsliced is the bitsliced path's table (crypto/aes.h), the chooser's
// default.
extern const AesImpl kAesBitsliced;

// aes_bitsliced_expand_key fills out with the schedule of the 32-byte key.
void aes_bitsliced_expand_key(AesBitslicedKey* out, const uint8_t key[32]);

// aes_bitsliced_encrypt4 encrypts four consecutive 16-byte blocks from in to
// out (in and out may be the same buffer).
void aes_bitsliced_encrypt4(uint8_t out[64], const AesBitslicedKey& key, const uint8_t in[64]);

// aes_bitsliced_encrypt_block encrypts one 16-byte block.
void aes_bitsliced_encrypt_block(uint8_t out[16], const AesBitslicedKey& key, const uint8_t in[16]);

// aes_bitsliced_ctr32 XORs the counter-mode keystream into data in place.
// counter is the first counter block; its last four bytes are a big-endian
// counter that is advanced (modulo 2^32) by one for every block used, a final
// partial block included.
void aes_bitsliced_ctr32(std::span<uint8_t> data, uint8_t counter[16], const AesBitslicedKey& key);

// aes_bitsliced_sbox_for_testing applies the S-box circuit to each byte of x.
[[nodiscard]] uint64_t aes_bitsliced_sbox_for_testing(uint64_t x);

}  // namespace signedlink
