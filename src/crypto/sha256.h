// SHA-256 (FIPS 180-4): a streaming context and a one-shot function. The
// compression function is chosen from the processor's features (the SHA
// instructions when present, the portable code otherwise); every path gives
// the same bytes, and callers never see which one ran.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace signedlink {

inline constexpr size_t kSha256DigestLen = 32;
inline constexpr size_t kSha256BlockLen = 64;

// The compression paths, for tests and benchmarks that must know which ran.
enum class Sha256Path : uint8_t { kPortable, kShaNi };

// sha256_active_path reports the path the next Sha256 context will use: the
// SHA-instruction path when the processor has it (and it is not masked off for
// testing with cpu_features_mask_for_testing), the portable path otherwise.
[[nodiscard]] Sha256Path sha256_active_path();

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

 private:
  using BlocksFn = void (*)(uint32_t state[8], const uint8_t* blocks, size_t num_blocks);

  void start();

  uint32_t state_[8];
  uint8_t buffer_[kSha256BlockLen];
  size_t buffer_len_;
  uint64_t total_len_;  // bytes; the standard counts bits modulo 2^64
  BlocksFn blocks_;
};

// sha256 writes the SHA-256 digest of data to out.
void sha256(uint8_t out[kSha256DigestLen], std::span<const uint8_t> data);

}  // namespace signedlink
