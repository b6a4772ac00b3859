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

// bytes_equal_mask compares len bytes by OR-accumulating their differences,
// with no branch or early exit that depends on their contents, and returns
// all ones when they are equal.
[[nodiscard]] inline uint32_t bytes_equal_mask(const uint8_t* a, const uint8_t* b, size_t len) {
  uint32_t diff = 0;
  for (size_t i = 0; i < len; ++i) diff |= static_cast<uint32_t>(a[i] ^ b[i]);
  return is_zero_mask(value_barrier(diff));
}

// bytes_equal is bytes_equal_mask as a truth value, for callers that branch
// on the outcome anyway.
[[nodiscard]] inline bool bytes_equal(const uint8_t* a, const uint8_t* b, size_t len) {
  return (bytes_equal_mask(a, b, len) & 1u) != 0;
}

}  // namespace signedlink::ct
