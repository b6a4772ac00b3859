// SHA-256 (FIPS 180-4): a streaming context and a one-shot function. The
// compression function is chosen from the processor's features (the SHA
// instructions when present, the portable code otherwise); every path gives
// the same bytes, and a context says which one it runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/path_choice.h"

namespace signedlink {

inline constexpr size_t kSha256DigestLen = 32;
inline constexpr size_t kSha256BlockLen = 64;

// The number of independent compressions blocks_x3 runs in one call.
inline constexpr size_t kSha256NumLanes = 3;

// The function table of one compression path; each technique file hands out
// its own. blocks runs the compression function over num_blocks consecutive
// 64-byte blocks, updating state (the eight working words). blocks_x3 runs
// it once on each of three independent states, states[i] with the block at
// blocks + 64 * i: a keyed set-up hashes three single blocks before any
// message, and each compression is one long chain of dependent rounds, so a
// hardware path interleaves the three chains; the others run them in turn.
struct Sha256Impl {
  const char* name;  // short and lowercase: "portable", "sha-ni", "armv8"
  void (*blocks)(uint32_t state[8], const uint8_t* blocks, size_t num_blocks);
  void (*blocks_x3)(uint32_t states[kSha256NumLanes][8], const uint8_t* blocks);
  const char* x3_name;  // how blocks_x3 runs them: "interleaved" or "in turn"
};

// sha256_blocks_x3_in_turn is blocks_x3 for a path that does not interleave:
// the three compressions one after another through Blocks.
template <void (*Blocks)(uint32_t[8], const uint8_t*, size_t)>
void sha256_blocks_x3_in_turn(uint32_t states[kSha256NumLanes][8], const uint8_t* blocks) {
  for (size_t i = 0; i < kSha256NumLanes; ++i) Blocks(states[i], blocks + kSha256BlockLen * i, 1);
}

// sha256_impl returns the table of the path that new contexts run: the first
// hardware path the processor has (and the test mask leaves), otherwise the
// portable one. The choice is made once per process, on first use.
[[nodiscard]] const Sha256Impl* sha256_impl();

// sha256_paths returns every compression path: the portable one and the
// hardware ones in the chooser's order.
[[nodiscard]] const PathRegistry<Sha256Impl>& sha256_paths();

// sha256_store_digest writes state (the eight working words) to out as the
// 32-byte digest, each word big-endian.
void sha256_store_digest(uint8_t out[kSha256DigestLen], const uint32_t state[8]);

// sha256_pad_block writes the padding of a message whose last len bytes
// (at most kSha256BlockLen - 9) are at the start of block and whose length
// is bit_len bits: the 1 bit, zeros and the length, in whole 16-byte stores
// (the bytes of block after the message's may hold anything before).
void sha256_pad_block(uint8_t block[kSha256BlockLen], size_t len, uint64_t bit_len);

class HmacSha256;

// Sha256 hashes a message given in any number of pieces. It may hold secret
// input, so it is wiped in its destructor and after final.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // update appends data to the message.
  void update(std::span<const uint8_t> data);

  // final writes the digest of the message to out, then wipes the context and
  // starts it afresh, so that it can hash a new message.
  void final(uint8_t out[kSha256DigestLen]);

  // path is the table of the compression path this context runs.
  [[nodiscard]] const Sha256Impl* path() const { return impl_; }

 private:
  friend class HmacSha256;

  void start();
  // resume makes this fresh context go on with a message whose first 64
  // bytes, hashed elsewhere, gave state (HMAC's pad block).
  void resume(const uint32_t state[8]);

  uint32_t state_[8];
  uint8_t buffer_[kSha256BlockLen];
  size_t buffer_len_;
  // impl_ stands between the two lengths so that start's two zeros stay two
  // stores: merged into one, the next load of total_len_ (from that wider
  // store's middle) would wait for it to reach the cache.
  const Sha256Impl* impl_;  // not secret; kept across final
  uint64_t total_len_;      // bytes; the standard counts bits modulo 2^64
};

// sha256 writes the SHA-256 digest of data to out.
void sha256(uint8_t out[kSha256DigestLen], std::span<const uint8_t> data);

}  // namespace signedlink
