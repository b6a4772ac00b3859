// Constant-time helpers. A mask is all ones for true and all zeros for false.
// value_barrier hides a value from the optimiser so that it cannot turn mask
// arithmetic back into a branch.
#pragma once

#include <cstddef>
#include <cstdint>

namespace signedlink::ct {

template <class T>
[[nodiscard]] inline T value_barrier(T v) {
  __asm__("" : "+r"(v));
  return v;
}

// mask_from_bit returns all ones when bit (0 or 1) is 1.
[[nodiscard]] inline uint32_t mask_from_bit(uint32_t bit) { return value_barrier(0u - bit); }

// is_zero_mask returns all ones when v is 0.
[[nodiscard]] inline uint32_t is_zero_mask(uint32_t v) {
  return mask_from_bit(((v | (0u - v)) >> 31) ^ 1u);
}

[[nodiscard]] inline uint32_t eq_mask(uint32_t a, uint32_t b) { return is_zero_mask(a ^ b); }

// lt_mask returns all ones when a < b (unsigned).
[[nodiscard]] inline uint32_t lt_mask(uint32_t a, uint32_t b) {
  return mask_from_bit((a ^ ((a ^ b) | ((a - b) ^ b))) >> 31);
}

[[nodiscard]] inline uint32_t select(uint32_t mask, uint32_t a, uint32_t b) {
  return (mask & a) | (~mask & b);
}

// bytes_equal compares len bytes without a branch or an early exit that
// depends on their contents. It returns true when they are equal.
[[nodiscard]] inline bool bytes_equal(const uint8_t* a, const uint8_t* b, size_t len) {
  uint32_t diff = 0;
  for (size_t i = 0; i < len; ++i) diff |= static_cast<uint32_t>(a[i] ^ b[i]);
  return (is_zero_mask(value_barrier(diff)) & 1u) != 0;
}

}  // namespace signedlink::ct
