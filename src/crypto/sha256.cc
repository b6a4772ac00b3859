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

// The message and padding are written to the block in 16-byte chunks, each
// one store: a compression loads its block 16 bytes at a time, and a load
// that spans several narrower stores just made waits for them to reach the
// cache, where one that a single store covers takes its bytes from it.
// Every target is little-endian, which the word order of a chunk assumes.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
typedef uint64_t Chunk __attribute__((vector_size(16)));

inline Chunk load_chunk(const uint8_t* p) {
  Chunk c;
  std::memcpy(&c, p, sizeof c);
  return c;
}

inline void store_chunk(uint8_t* p, Chunk c) { std::memcpy(p, &c, sizeof c); }

// load_part reads the n < 16 bytes at p, zeros after them, with loads that
// stay within those n bytes.
inline Chunk load_part(const uint8_t* p, size_t n) {
  uint64_t lo = 0;
  uint64_t hi = 0;
  if (n >= 8) {
    std::memcpy(&lo, p, 8);
    if (n > 8) {
      std::memcpy(&hi, p + n - 8, 8);
      hi >>= 8 * (16 - n);
    }
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    lo = a | uint64_t{b} << (8 * (n - 4));
  } else if (n != 0) {
    lo = p[0] | uint64_t{p[n >> 1]} << (8 * (n >> 1)) | uint64_t{p[n - 1]} << (8 * (n - 1));
  }
  return Chunk{lo, hi};
}

// copy_to_block writes the n < 64 bytes at src to the start of block, whole
// chunks, the last one padded with zeros.
inline void copy_to_block(uint8_t block[kSha256BlockLen], const uint8_t* src, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) store_chunk(block + i, load_chunk(src + i));
  if (i < n) store_chunk(block + i, load_part(src + i, n - i));
}

// Loaded at 16 - i, kChunkOnes gives i bytes of ones, then zeros, and
// kChunkEnd i zeros, the 1 bit's byte, then zeros.
alignas(16) constexpr uint8_t kChunkOnes[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
alignas(16) constexpr uint8_t kChunkEnd[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                               0, 0, 0, 0, 0, 0x80};

// end_chunk returns the chunk of block that holds byte len: the message's
// bytes before len, the 1 bit, zeros. A chunk that starts at len is not read.
inline Chunk end_chunk(const uint8_t block[kSha256BlockLen], size_t len) {
  const size_t i = len & 15;
  Chunk c = load_chunk(kChunkEnd + 16 - i);
  if (i != 0) c |= load_chunk(block + (len - i)) & load_chunk(kChunkOnes + 16 - i);
  return c;
}

// length_chunk is the block's last chunk for a message of bit_len bits
// whose bytes and 1 bit end before it: zeros, then bit_len big-endian.
inline Chunk length_chunk(uint64_t bit_len) { return Chunk{0, __builtin_bswap64(bit_len)}; }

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
  copy_to_block(buffer_, p, len);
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
  // Two chunk stores, so that a reader's 16-byte loads of the digest (the
  // outer hash's block, a key schedule) take their bytes from them.
  for (size_t i = 0; i < 8; i += 4) {
    const uint64_t lo = __builtin_bswap32(state[i]) | uint64_t{__builtin_bswap32(state[i + 1])} << 32;
    const uint64_t hi =
        __builtin_bswap32(state[i + 2]) | uint64_t{__builtin_bswap32(state[i + 3])} << 32;
    store_chunk(out + 4 * i, Chunk{lo, hi});
  }
}

void sha256(uint8_t out[kSha256DigestLen], std::span<const uint8_t> data) {
  Sha256 ctx;
  ctx.update(data);
  ctx.final(out);
}

}  // namespace signedlink
