// Fixed-order loads and stores of 32- and 64-bit words, one byte at a time,
// so that they are correct on any processor and for any alignment (compilers
// turn each into one load or store and, where needed, a byte swap).
#pragma once

#include <cstdint>

namespace signedlink {

// load_be32 reads the big-endian word at p.
[[nodiscard]] inline uint32_t load_be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// store_be32 writes v at p, most significant byte first.
inline void store_be32(uint8_t* p, uint32_t v) {
  for (unsigned i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// load_be64 reads the big-endian 64-bit word at p.
[[nodiscard]] inline uint64_t load_be64(const uint8_t* p) {
  return uint64_t{load_be32(p)} << 32 | load_be32(p + 4);
}

// store_be64 writes v at p, most significant byte first.
inline void store_be64(uint8_t* p, uint64_t v) {
  for (unsigned i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}

// load_le32 reads the little-endian word at p.
[[nodiscard]] inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// store_le32 writes v at p, least significant byte first.
inline void store_le32(uint8_t* p, uint32_t v) {
  for (unsigned i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace signedlink
