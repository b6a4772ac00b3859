#include "support/alloc_counter.h"

#include <malloc.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

// Counting malloc for the benchmarks: every bench binary links this file, so
// the allocations of the library and of the peers are counted. The counts are
// per thread (plain thread-local integers in
// the executable's static TLS, so reading them allocates nothing and threads
// never share a cache line); live bytes use malloc_usable_size so that free
// can subtract what malloc added.

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t n, size_t size);
extern "C" void* __libc_realloc(void* p, size_t size);
extern "C" void* __libc_memalign(size_t alignment, size_t size);
extern "C" void __libc_free(void* p);

namespace {

thread_local signedlink::bench::AllocCounts t_counts;

void note_alloc(void* p) {
  if (p == nullptr) return;
  size_t n = malloc_usable_size(p);
  t_counts.num_allocs += 1;
  t_counts.alloc_bytes += n;
  t_counts.live_bytes += static_cast<int64_t>(n);
  if (t_counts.live_bytes > t_counts.peak_live_bytes) t_counts.peak_live_bytes = t_counts.live_bytes;
}

void note_free(void* p) {
  if (p == nullptr) return;
  t_counts.live_bytes -= static_cast<int64_t>(malloc_usable_size(p));
}

}  // namespace

extern "C" void* malloc(size_t size) {
  void* p = __libc_malloc(size);
  note_alloc(p);
  return p;
}
extern "C" void* calloc(size_t n, size_t size) {
  void* p = __libc_calloc(n, size);
  note_alloc(p);
  return p;
}
extern "C" void* realloc(void* old, size_t size) {
  note_free(old);
  void* p = __libc_realloc(old, size);
  if (p == nullptr && size != 0 && old != nullptr) {
    // The old block is still there.
    t_counts.live_bytes += static_cast<int64_t>(malloc_usable_size(old));
    return p;
  }
  note_alloc(p);
  return p;
}
extern "C" void free(void* p) {
  note_free(p);
  __libc_free(p);
}
extern "C" void* memalign(size_t alignment, size_t size) {
  void* p = __libc_memalign(alignment, size);
  note_alloc(p);
  return p;
}
extern "C" void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
extern "C" int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

signedlink::bench::AllocCounts& signedlink::bench::thread_alloc_counts() { return t_counts; }
