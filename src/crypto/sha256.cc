// SHA-256 (FIPS 180-4): message buffering, padding and the choice of
// compression function. Each context takes the chooser's table when it is
// made and keeps it, so a context runs one path for its whole life.
#include "crypto/sha256.h"

#include <cstring>
#include <iterator>

#include "base/endian.h"
#include "base/memory.h"
#include "base/path_choice.h"
#include "crypto/sha256_aarch32.h"
#include "crypto/sha256_armv8.h"
#include "crypto/sha256_constants.h"
#include "crypto/sha256_portable.h"
#include "crypto/sha256_shani.h"

namespace signedlink {
namespace {

// The hardware paths, in the order the chooser prefers them.
constexpr PathRegistry<Sha256Impl>::Getter kHardware[] = {sha256_shani_impl, sha256_armv8_impl,
                                                          sha256_aarch32_impl};
constexpr PathRegistry<Sha256Impl> kPaths{&kSha256Portable, kHardware, std::size(kHardware)};

PathChoice<Sha256Impl> g_choice;

// copy_within_block copies n bytes (at most one block) from src to dst with
// two overlapping fixed-size moves, so that a short message's tail costs a
// few loads and stores rather than a call.
inline void copy_within_block(uint8_t* dst, const uint8_t* src, size_t n) {
  if (n >= 16) {
    // 16 to 64 bytes: the first and the last 16 or 32, loaded before any
    // store (held in words, not an array, so no stack guard is needed).
    const size_t half = n >= 32 ? 32 : 16;
    const uint8_t* src_end = src + n - half;
    uint8_t* dst_end = dst + n - half;
    uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, src, 8);
    std::memcpy(&a1, src + 8, 8);
    std::memcpy(&b0, src_end + half - 16, 8);
    std::memcpy(&b1, src_end + half - 8, 8);
    if (half == 32) {
      uint64_t c0, c1, d0, d1;
      std::memcpy(&c0, src + 16, 8);
      std::memcpy(&c1, src + 24, 8);
      std::memcpy(&d0, src_end, 8);
      std::memcpy(&d1, src_end + 8, 8);
      std::memcpy(dst + 16, &c0, 8);
      std::memcpy(dst + 24, &c1, 8);
      std::memcpy(dst_end, &d0, 8);
      std::memcpy(dst_end + 8, &d1, 8);
    }
    std::memcpy(dst, &a0, 8);
    std::memcpy(dst + 8, &a1, 8);
    std::memcpy(dst_end + half - 16, &b0, 8);
    std::memcpy(dst_end + half - 8, &b1, 8);
  } else {
    copy_bytes(dst, src, n);
  }
}

// zero_block_tail zeroes the bytes of block from pos (at most 56) to its end
// with two overlapping fixed-size stores.
inline void zero_block_tail(uint8_t block[kSha256BlockLen], size_t pos) {
  const size_t n = kSha256BlockLen - pos;  // 8 to 64
  if (n >= 32) {
    std::memset(block + pos, 0, 32);
    std::memset(block + kSha256BlockLen - 32, 0, 32);
  } else if (n >= 16) {
    std::memset(block + pos, 0, 16);
    std::memset(block + kSha256BlockLen - 16, 0, 16);
  } else {
    std::memset(block + pos, 0, 8);
    std::memset(block + kSha256BlockLen - 8, 0, 8);
  }
}

const Sha256Impl* choose() { return kPaths.choose(); }

}  // namespace

const PathRegistry<Sha256Impl>& sha256_paths() { return kPaths; }

const Sha256Impl* sha256_impl() { return g_choice.get(choose); }

Sha256::Sha256() : impl_(sha256_impl()) { start(); }

Sha256::~Sha256() {
  // final wipes the context and starts it afresh; one that has absorbed
  // nothing since holds only the initial value, so it needs no second wipe.
  if (total_len_ != 0) secure_wipe(this, sizeof *this);
}

void Sha256::start() {
  std::memcpy(state_, kSha256InitialState, sizeof state_);
  // buffer_ is left as it is: only its first buffer_len_ bytes are ever read.
  buffer_len_ = 0;
  total_len_ = 0;
}

void Sha256::resume(const uint32_t state[8]) {
  std::memcpy(state_, state, sizeof state_);
  total_len_ = kSha256BlockLen;
}

void Sha256::update(std::span<const uint8_t> data) {
  // An empty span may carry a null pointer, which memcpy must not see.
  if (data.empty()) return;
  const uint8_t* p = data.data();
  size_t len = data.size();
  total_len_ += len;
  if (buffer_len_ != 0) {
    const size_t take = len < kSha256BlockLen - buffer_len_ ? len : kSha256BlockLen - buffer_len_;
    copy_within_block(buffer_ + buffer_len_, p, take);
    buffer_len_ += take;
    p += take;
    len -= take;
    if (buffer_len_ < kSha256BlockLen) return;
    impl_->blocks(state_, buffer_, 1);
    buffer_len_ = 0;
  }
  const size_t num_blocks = len / kSha256BlockLen;
  if (num_blocks != 0) {
    impl_->blocks(state_, p, num_blocks);
    p += num_blocks * kSha256BlockLen;
    len -= num_blocks * kSha256BlockLen;
  }
  copy_within_block(buffer_, p, len);
  buffer_len_ = len;
}

void Sha256::final(uint8_t out[kSha256DigestLen]) {
  // Padding: one 1 bit, zeros, and the message length in bits as a 64-bit
  // big-endian number, so that the total is a whole number of blocks.
  const uint64_t bit_len = total_len_ << 3;
  buffer_[buffer_len_++] = 0x80;
  if (buffer_len_ > kSha256BlockLen - 8) {
    std::memset(buffer_ + buffer_len_, 0, kSha256BlockLen - buffer_len_);
    impl_->blocks(state_, buffer_, 1);
    buffer_len_ = 0;
  }
  // The zeros may run over the length field's place: it is written next.
  zero_block_tail(buffer_, buffer_len_);
  store_be64(buffer_ + kSha256BlockLen - 8, bit_len);
  impl_->blocks(state_, buffer_, 1);
  sha256_store_digest(out, state_);
  // The context starts afresh: start overwrites the state with the initial
  // value and the lengths with zero, so only the buffer needs a wipe of its
  // own. impl_ stays: it is the path this object runs, not a secret.
  secure_wipe(buffer_, sizeof buffer_);
  start();
}

void sha256_store_digest(uint8_t out[kSha256DigestLen], const uint32_t state[8]) {
  for (size_t i = 0; i < 8; ++i) store_be32(out + 4 * i, state[i]);
}

void sha256(uint8_t out[kSha256DigestLen], std::span<const uint8_t> data) {
  Sha256 ctx;
  ctx.update(data);
  ctx.final(out);
}

}  // namespace signedlink
