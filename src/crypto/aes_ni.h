// AES-256 encryption (FIPS 197) with the x86 AES-NI instructions: key
// expansion with aeskeygenassist and counter mode with eight blocks in flight.
// On other processors, or when the CPU lacks the instructions,
// aes_ni_available is false and the other functions must not be called.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace signedlink {

// The 15 round keys of AES-256, in the byte order the instructions use.
struct AesNiKey {
  alignas(16) uint8_t round_keys[15 * 16];
};

// aes_ni_available reports whether this processor runs the functions below.
[[nodiscard]] bool aes_ni_available();

// aes_ni_expand_key fills out with the schedule of the 32-byte key.
void aes_ni_expand_key(AesNiKey* out, const uint8_t key[32]);

// aes_ni_encrypt_block encrypts one 16-byte block (out may equal in).
void aes_ni_encrypt_block(uint8_t out[16], const AesNiKey& key, const uint8_t in[16]);

// aes_ni_ctr32 XORs the counter-mode keystream into data in place. counter is
// the first counter block; its last four bytes are a big-endian counter that
// is advanced (modulo 2^32) by one for every block used, a final partial
// block included.
void aes_ni_ctr32(std::span<uint8_t> data, uint8_t counter[16], const AesNiKey& key);

}  // namespace signedlink
