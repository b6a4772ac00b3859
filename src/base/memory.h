// Checked allocation and secure wiping. Every allocation in the library goes
// through checked_alloc, which never returns null: a failed allocation ends the
// process through fatal_out_of_memory. Memory that may have held a secret is
// released with release_wiped so that it is zeroed before the allocator sees it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace signedlink {

// checked_alloc returns num_bytes of uninitialised memory (at least one byte is
// requested from the allocator, so a zero-byte request still gets a pointer).
[[nodiscard]] void* checked_alloc(size_t num_bytes);

// secure_wipe zeroes len bytes at p in a way the optimiser cannot remove.
void secure_wipe(void* p, size_t len);

// release_wiped zeroes len bytes at p and then frees p. p may be null.
void release_wiped(void* p, size_t len);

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
