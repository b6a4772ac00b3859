// GHASH (NIST SP 800-38D, section 6.4) behind one function table per code
// path: the constant-time masked-multiply path everywhere, and the
// processor's carry-less multiply where it has one. The chooser picks a
// table once per process; every path gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/path_choice.h"
#include "crypto/ghash_masked.h"

namespace signedlink {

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
// the powers of H that hashing num_blocks blocks at once can use (groups of
// 8, 4 or 2 blocks per reduction on the carry-less paths); update
// absorbs data into state, the last partial block padded with zero bytes, as
// GCM does for the associated data and the ciphertext.
struct GhashImpl {
  const char* name;  // short and lowercase: "masked", "clmul", "pmull"
  void (*init)(GhashKey* out, const uint8_t h[16]);
  void (*prepare)(GhashKey* key, size_t num_blocks);
  void (*update)(uint8_t state[16], const GhashKey& key, std::span<const uint8_t> data);
  // finish absorbs data as update does and then the 16-byte block lengths,
  // GCM's last two inputs, in fewer reductions than two updates take. Null
  // on a path without it, where callers make the two updates.
  void (*finish)(uint8_t state[16], const GhashKey& key, std::span<const uint8_t> data,
                 const uint8_t lengths[16]) = nullptr;
};

// ghash_group_width returns the number of blocks per reduction, and so of
// powers of H to prepare, that hashes a message of num_blocks blocks with
// the fewest instructions on the carry-less multiply paths: each power past
// H costs a multiply with its reduction (about 25 instructions), and each
// group of that many blocks one reduction (about 10). For n blocks, a width
// of w costs about 25 (w - 1) + 10 n / w, least with 1 up to 5 blocks, 2 up
// to 20, 4 up to 80, 8 beyond. (The masked path makes its four powers for a
// width of four or more.)
[[nodiscard]] constexpr size_t ghash_group_width(size_t num_blocks) {
  return num_blocks > 82 ? 8 : num_blocks > 20 ? 4 : num_blocks > 5 ? 2 : 1;
}

// ghash_impl returns the table of the path that new objects run: the first
// hardware path the processor has (and the test mask leaves), otherwise the
// masked one. The choice is made once per process, on first use.
[[nodiscard]] const GhashImpl* ghash_impl();

// ghash_paths returns every GHASH path: the masked one and the hardware ones
// in the chooser's order.
[[nodiscard]] const PathRegistry<GhashImpl>& ghash_paths();

}  // namespace signedlink
