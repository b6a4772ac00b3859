// GHASH (NIST SP 800-38D, section 6.4) behind one function table per code
// path: the constant-time masked-multiply path everywhere, and the
// processor's carry-less multiply where it has one. The chooser picks a
// table once per process; every path gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/ghash_masked.h"

namespace signedlink {

enum class GhashPath : uint8_t { kMasked, kClmul, kPmull, kPmullAarch32 };

// ghash_path_name returns a short lowercase name of path ("masked").
[[nodiscard]] const char* ghash_path_name(GhashPath path);

inline constexpr unsigned kGhashClmulMaxPowers = 8;

// The hash key of the carry-less multiply paths: H and the powers prepared
// so far, each byte-reversed so that a 16-byte register holds it as a
// 128-bit integer; folded[i] holds the XOR of the two halves of powers[i],
// the third operand of a Karatsuba multiply.
struct GhashClmulKey {
  alignas(16) uint8_t powers[kGhashClmulMaxPowers][16];
  alignas(16) uint8_t folded[kGhashClmulMaxPowers][16];
  unsigned num_powers;
};

// The hash key of any path; only the member of the path in use is set.
union GhashKey {
  GhashMaskedKey masked;
  GhashClmulKey clmul;
};

// The functions of one path. init sets out to the hash key h (16 bytes, the
// encryption of the zero block) with no further powers yet; prepare computes
// the powers of H that hashing num_blocks blocks at once can use; update
// absorbs data into state, the last partial block padded with zero bytes, as
// GCM does for the associated data and the ciphertext.
struct GhashImpl {
  GhashPath path;
  void (*init)(GhashKey* out, const uint8_t h[16]);
  void (*prepare)(GhashKey* key, size_t num_blocks);
  void (*update)(uint8_t state[16], const GhashKey& key, std::span<const uint8_t> data);
};

// ghash_impl returns the table of the path that new objects run: the first
// hardware path the processor has (and the test mask leaves), otherwise the
// masked one. The choice is made once per process, on first use.
[[nodiscard]] const GhashImpl* ghash_impl();

}  // namespace signedlink
