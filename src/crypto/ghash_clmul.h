// GHASH (NIST SP 800-38D, section 6.4) with the x86 carry-less multiply
// instruction, eight or four blocks per reduction. On other processors, or
// when the CPU lacks the instruction, ghash_clmul_available is false and the
// other functions must not be called.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace signedlink {

inline constexpr unsigned kGhashClmulMaxPowers = 8;

// The hash key H and the powers prepared so far, byte-reversed as the
// instruction takes them; folded[i] holds the XOR of the two halves of
// powers[i], the third operand of a Karatsuba multiply.
struct GhashClmulKey {
  alignas(16) uint8_t powers[kGhashClmulMaxPowers][16];
  alignas(16) uint8_t folded[kGhashClmulMaxPowers][16];
  unsigned num_powers;
};

// ghash_clmul_available reports whether this processor runs the functions below.
[[nodiscard]] bool ghash_clmul_available();

// ghash_clmul_init sets out to the hash key h (16 bytes, the encryption of the
// zero block) with no further powers yet.
void ghash_clmul_init(GhashClmulKey* out, const uint8_t h[16]);

// ghash_clmul_prepare computes the powers of H that hashing num_blocks
// blocks can use: H^2..H^4 from four blocks, up to H^8 from eight.
void ghash_clmul_prepare(GhashClmulKey* key, size_t num_blocks);

// ghash_clmul_update absorbs data into state, the last partial block padded
// with zero bytes, as GCM does for the associated data and the ciphertext.
void ghash_clmul_update(uint8_t state[16], const GhashClmulKey& key, std::span<const uint8_t> data);

}  // namespace signedlink
