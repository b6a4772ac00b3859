// Checked allocation and secure wiping. Every allocation in the library goes
// through checked_alloc, which never returns null: a failed allocation ends the
// process through fatal_out_of_memory. Memory that may have held a secret is
// released with release_wiped so that it is zeroed before the allocator sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace signedlink {

// checked_alloc returns num_bytes of uninitialised memory (at least one byte is
// requested from the allocator, so a zero-byte request still gets a pointer).
[[nodiscard]] void* checked_alloc(size_t num_bytes);

// secure_wipe zeroes len bytes at p in a way the optimiser cannot remove. It
// is inline so that the wipes of fixed-size keys, blocks and states become a
// few stores in place rather than a call into the C library.
inline void secure_wipe(void* p, size_t len) {
  if (p == nullptr || len == 0) return;
  std::memset(p, 0, len);
  // The empty asm takes the pointer as an input and clobbers memory, so the
  // compiler must assume the zeroed bytes are read and cannot drop the memset.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

// release_wiped zeroes len bytes at p and then frees p. p may be null.
void release_wiped(void* p, size_t len);

// copy_bytes copies n bytes from src to dst (not overlapping). The short
// copies of a mint (names, ids, list entries) take two overlapping moves
// inline instead of a call.
inline void copy_bytes(void* dst, const void* src, size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  if (n >= 8 && n <= 16) {
    uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  } else if (n < 4) {
    if (n != 0) {
      d[0] = s[0];
      d[n / 2] = s[n / 2];
      d[n - 1] = s[n - 1];
    }
  } else {
    std::memcpy(d, s, n);
  }
}

// fatal_size_overflow ends the process for a size computation that overflowed.
[[noreturn]] void fatal_size_overflow();

// checked_size_add returns a + b, ending the process when the sum exceeds the
// largest signed machine word (an internal consistency check no input reaches).
[[nodiscard]] inline size_t checked_size_add(size_t a, size_t b) {
  constexpr size_t kMax = static_cast<size_t>(PTRDIFF_MAX);
  if (a > kMax || b > kMax - a) [[unlikely]] fatal_size_overflow();
  return a + b;
}

}  // namespace signedlink
