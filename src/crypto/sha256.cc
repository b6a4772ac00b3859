// SHA-256 (FIPS 180-4): message buffering, padding and the choice of
// compression function. Each context takes the chooser's table when it is
// made and keeps it, so a context runs one path for its whole life.
#include "crypto/sha256.h"

#include <cstring>
#include <iterator>

#include "base/memory.h"
#include "base/path_choice.h"
#include "crypto/sha256_aarch32.h"
#include "crypto/sha256_armv8.h"
#include "crypto/sha256_chunks.h"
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

using namespace sha256_chunks;

const Sha256Impl* choose() { return kPaths.choose(); }

}  // namespace

[[gnu::noinline]] void sha256_chunks::append_to_block(uint8_t block[kSha256BlockLen], size_t pos,
                                                      const uint8_t* src, size_t n) {
  const size_t m = pos & 15;
  uint8_t* dst = block + (pos - m);
  if (m != 0 && n != 0) {
    const size_t take = n < 16 - m ? n : 16 - m;
    store_chunk(dst, (load_chunk(dst) & load_chunk(kOnes + 16 - m)) | load_part(src, take, m));
    dst += 16;
    src += take;
    n -= take;
  }
  for (; n >= 16; n -= 16, src += 16, dst += 16) store_chunk(dst, load_chunk(src));
  if (n != 0) store_chunk(dst, load_part(src, n, 0));
}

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
    append_to_block(buffer_, buffer_len_, p, take);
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
  append_to_block(buffer_, 0, p, len);
  buffer_len_ = len;
}

void Sha256::final(uint8_t out[kSha256DigestLen]) {
  // Padding: one 1 bit, zeros, and the message length in bits as a 64-bit
  // big-endian number, so that the total is a whole number of blocks.
  const uint64_t bit_len = total_len_ << 3;
  if (buffer_len_ > kSha256BlockLen - 9) {
    // No room for the length: the 1 bit ends this block, a block of zeros
    // and the length follows.
    store_chunk(buffer_ + kSha256BlockLen - 16, end_chunk(buffer_, buffer_len_));
    impl_->blocks(state_, buffer_, 1);
    for (size_t i = 0; i < kSha256BlockLen - 16; i += 16) store_chunk(buffer_ + i, Chunk{});
    store_chunk(buffer_ + kSha256BlockLen - 16, length_chunk(bit_len));
  } else {
    sha256_pad_block(buffer_, buffer_len_, bit_len);
  }
  impl_->blocks(state_, buffer_, 1);
  sha256_store_digest(out, state_);
  // The context starts afresh: start overwrites the state with the initial
  // value and the lengths with zero, so only the buffer needs a wipe of its
  // own. impl_ stays: it is the path this object runs, not a secret.
  secure_wipe(buffer_, sizeof buffer_);
  start();
}

void sha256_pad_block(uint8_t block[kSha256BlockLen], size_t len, uint64_t bit_len) {
  Chunk c = end_chunk(block, len);
  for (size_t i = len & ~size_t{15}; i < kSha256BlockLen - 16; i += 16) {
    store_chunk(block + i, c);
    c = Chunk{};
  }
  store_chunk(block + kSha256BlockLen - 16, c | length_chunk(bit_len));
}

void sha256_store_digest(uint8_t out[kSha256DigestLen], const uint32_t state[8]) {
  // Four words at a time, each byte-swapped in a vector, loaded as the
  // compression stored them and stored as a reader's 16-byte loads (the
  // outer hash's block, a key schedule) take them: a word loaded from the
  // middle of a wider store just made, like a vector loaded from narrower
  // ones, waits for the store to reach the cache.
  for (size_t i = 0; i < 8; i += 4) {
    Words w;
    std::memcpy(&w, state + i, sizeof w);
    store_chunk(out + 4 * i, big_endian_words(w));
  }
}

void sha256(uint8_t out[kSha256DigestLen], std::span<const uint8_t> data) {
  Sha256 ctx;
  ctx.update(data);
  ctx.final(out);
}

}  // namespace signedlink
