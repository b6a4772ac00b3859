// The benchmarks' heap counters, kept per thread by the counting malloc that
// every bench binary links (bench/support/alloc_counter.cc): reading them
// allocates nothing, and threads never share a cache line.
#pragma once

#include <cstdint>

namespace signedlink::bench {

struct AllocCounts {
  uint64_t num_allocs;
  uint64_t alloc_bytes;  // usable sizes, as malloc_usable_size reports them
  int64_t live_bytes;
  int64_t peak_live_bytes;
};

// thread_alloc_counts returns the calling thread's counters (writable, so a
// measurement can restart the peak).
AllocCounts& thread_alloc_counts();

}  // namespace signedlink::bench
