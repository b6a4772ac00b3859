// Checked allocation and secure wiping.
#include "base/memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/fatal.h"

namespace signedlink {

// Wraps malloc and free: a failed request ends the process instead of returning null, and a
// released block is zeroed over len bytes while still owned.
void* checked_alloc(size_t num_bytes) {
  void* p = std::malloc(num_bytes == 0 ? 1 : num_bytes);
  if (p == nullptr) fatal_out_of_memory(num_bytes);
  return p;
}

void release_wiped(void* p, size_t len) {
  if (p == nullptr) return;
  secure_wipe(p, len);
  std::free(p);
}

void fatal_size_overflow() { fatal_error("size computation overflow"); }

}  // namespace signedlink
