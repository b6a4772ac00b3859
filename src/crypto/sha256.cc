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
    std::memcpy(buffer_ + buffer_len_, p, take);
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
    impl_->blocks(state_, buffer_, 1);
    buffer_len_ = 0;
  }
  std::memset(buffer_ + buffer_len_, 0, kSha256BlockLen - 8 - buffer_len_);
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
