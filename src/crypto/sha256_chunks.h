// SHA-256 blocks written in 16-byte chunks, one store each. A compression
// loads its block 16 bytes at a time, and a load waits for the stores it
// reads to reach the cache unless one store just made covers it from its
// first byte: a block put together from narrower stores (a byte for the 1
// bit, a word at a time, a copy in 8-byte moves) stalls every load of it.
// So the message's bytes, the padding and a digest are gathered in
// registers and stored as whole chunks. Every target is little-endian, which
// the word order of a chunk assumes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/sha256.h"

namespace signedlink::sha256_chunks {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
typedef uint64_t Chunk __attribute__((vector_size(16)));
typedef uint32_t Words __attribute__((vector_size(16)));
typedef uint16_t Halfwords __attribute__((vector_size(16)));

inline Chunk load_chunk(const uint8_t* p) {
  Chunk c;
  std::memcpy(&c, p, sizeof c);
  return c;
}

inline void store_chunk(uint8_t* p, Chunk c) { std::memcpy(p, &c, sizeof c); }

// Loaded at 16 - i, kOnes gives i bytes of ones, then zeros, and kEnd i
// zeros, the 1 bit's byte, then zeros.
alignas(16) inline constexpr uint8_t kOnes[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                  0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
alignas(16) inline constexpr uint8_t kEnd[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                 0, 0, 0, 0, 0, 0x80};

// load_part reads the n < 16 bytes at p, shifted up by m bytes (m + n at
// most 16), zeros around them, with loads that stay within those n bytes.
inline Chunk load_part(const uint8_t* p, size_t n, size_t m) {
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
  // With m at 8 or more, n is at most 8: hi is zero.
  if (m >= 8) return Chunk{0, lo << (8 * (m - 8))};
  if (m != 0) return Chunk{lo << (8 * m), hi << (8 * m) | lo >> (64 - 8 * m)};
  return Chunk{lo, hi};
}

// append_to_block writes the n bytes at src to block from pos on (pos + n
// at most 64) as whole chunks: the chunk that holds pos keeps its bytes
// before pos, and those after the last byte written, to the end of its
// chunk, are zero. One copy out of line (in sha256.cc) serves the buffer and
// the keyed set-up's blocks.
void append_to_block(uint8_t block[kSha256BlockLen], size_t pos, const uint8_t* src, size_t n);

// end_chunk returns the chunk of block that holds byte len: the message's
// bytes before len, the 1 bit, zeros. A chunk that starts at len is not read.
inline Chunk end_chunk(const uint8_t block[kSha256BlockLen], size_t len) {
  const size_t i = len & 15;
  Chunk c = load_chunk(kEnd + 16 - i);
  if (i != 0) c |= load_chunk(block + (len - i)) & load_chunk(kOnes + 16 - i);
  return c;
}

// length_chunk is the block's last chunk for a message of bit_len bits
// whose bytes and 1 bit end before it: zeros, then bit_len big-endian.
inline Chunk length_chunk(uint64_t bit_len) { return Chunk{0, __builtin_bswap64(bit_len)}; }

// big_endian_words byte-swaps each 32-bit word of w.
inline Chunk big_endian_words(Words w) {
  w = w << 16 | w >> 16;
  Halfwords h = (Halfwords)w;
  h = h << 8 | h >> 8;
  return (Chunk)h;
}

}  // namespace signedlink::sha256_chunks
