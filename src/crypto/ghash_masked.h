// Portable constant-time GHASH (NIST SP 800-38D, section 6.4): multiplication
// in GF(2^128) built from ordinary integer multiplies whose operands are
// masked to every fourth bit, so that the sums of partial products cannot
// carry into the bits that are kept. No table is indexed by key or data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace signedlink {

struct GhashImpl;

inline constexpr unsigned kGhashMaskedMaxPowers = 4;

// The hash key H and, when prepared, its powers up to H^4 (each as two
// big-endian 64-bit halves, most significant first).
struct GhashMaskedKey {
  uint64_t powers[kGhashMaskedMaxPowers][2];
  unsigned num_powers;
};

// kGhashMasked is the masked-multiply path's table (crypto/ghash.h), the
// chooser's default.
extern const GhashImpl kGhashMasked;

// ghash_masked_init sets out to the hash key h (16 bytes, the encryption of
// the zero block) with no further powers yet.
void ghash_masked_init(GhashMaskedKey* out, const uint8_t h[16]);

// ghash_masked_prepare computes the powers of H that hashing num_blocks
// blocks at once can use (none below four blocks).
void ghash_masked_prepare(GhashMaskedKey* key, size_t num_blocks);

// ghash_masked_update absorbs data into state, the last partial block padded
// with zero bytes, as GCM does for the associated data and the ciphertext.
void ghash_masked_update(uint8_t state[16], const GhashMaskedKey& key,
                         std::span<const uint8_t> data);

}  // namespace signedlink
