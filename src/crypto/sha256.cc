// SHA-256 (FIPS 180-4): message buffering, padding and the choice of
// compression function. The choice follows cpu_has, whose probe runs once per
// process and is then only read (a relaxed atomic, no lock), so asking again
// for every context costs two loads and lets tests mask a feature off.
#include "crypto/sha256.h"

#include <cstring>

#include "base/memory.h"
#include "crypto/sha256_portable.h"
#include "crypto/sha256_shani.h"

namespace signedlink {
namespace {

// The initial hash value of FIPS 180-4, section 5.3.3.
constexpr uint32_t kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

}  // namespace

Sha256Path sha256_active_path() {
  return sha256_shani_blocks() != nullptr ? Sha256Path::kShaNi : Sha256Path::kPortable;
}

Sha256::Sha256() { start(); }

Sha256::~Sha256() { secure_wipe(this, sizeof *this); }

void Sha256::start() {
  std::memcpy(state_, kInitialState, sizeof state_);
  // buffer_ is left as it is: only its first buffer_len_ bytes are ever read.
  buffer_len_ = 0;
  total_len_ = 0;
  const Sha256ShaniBlocksFn shani = sha256_shani_blocks();
  blocks_ = shani != nullptr ? shani : sha256_blocks_portable;
}

void Sha256::update(std::span<const uint8_t> data) {
  // An empty span may carry a null pointer, which memcpy must not see.
  if (data.empty()) return;
  const uint8_t* p = data.data();
  size_t len = data.size();
  total_len_ += len;
  if (buffer_len_ != 0) {
    const size_t take = len < kSha256BlockLen - buffer_len_ ? len : kSha256BlockLen - buffer_len_;
    std::memcpy(buffer_ + buffer_len_, p, take);
    buffer_len_ += take;
    p += take;
    len -= take;
    if (buffer_len_ < kSha256BlockLen) return;
    blocks_(state_, buffer_, 1);
    buffer_len_ = 0;
  }
  const size_t num_blocks = len / kSha256BlockLen;
  if (num_blocks != 0) {
    blocks_(state_, p, num_blocks);
    p += num_blocks * kSha256BlockLen;
    len -= num_blocks * kSha256BlockLen;
  }
  if (len != 0) std::memcpy(buffer_, p, len);
  buffer_len_ = len;
}

void Sha256::final(uint8_t out[kSha256DigestLen]) {
  // Padding: one 1 bit, zeros, and the message length in bits as a 64-bit
  // big-endian number, so that the total is a whole number of blocks.
  const uint64_t bit_len = total_len_ << 3;
  buffer_[buffer_len_++] = 0x80;
  if (buffer_len_ > kSha256BlockLen - 8) {
    std::memset(buffer_ + buffer_len_, 0, kSha256BlockLen - buffer_len_);
    blocks_(state_, buffer_, 1);
    buffer_len_ = 0;
  }
  std::memset(buffer_ + buffer_len_, 0, kSha256BlockLen - 8 - buffer_len_);
  for (size_t i = 0; i < 8; ++i)
    buffer_[kSha256BlockLen - 1 - i] = static_cast<uint8_t>(bit_len >> (8 * i));
  blocks_(state_, buffer_, 1);
  for (size_t i = 0; i < 8; ++i) {
    out[4 * i] = static_cast<uint8_t>(state_[i] >> 24);
    out[4 * i + 1] = static_cast<uint8_t>(state_[i] >> 16);
    out[4 * i + 2] = static_cast<uint8_t>(state_[i] >> 8);
    out[4 * i + 3] = static_cast<uint8_t>(state_[i]);
  }
  secure_wipe(this, sizeof *this);
  start();
}

void sha256(uint8_t out[kSha256DigestLen], std::span<const uint8_t> data) {
  Sha256 ctx;
  ctx.update(data);
  ctx.final(out);
}

}  // namespace signedlink
