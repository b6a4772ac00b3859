// GHASH with PCLMULQDQ: the lane operations over SSE2 registers, for the
// carry-less GHASH written once in ghash_carryless_body.h.
#include "crypto/ghash_clmul.h"

#include <cstring>

#include "base/cpu_features.h"
#include "base/ct.h"
#include "base/endian.h"
#include "base/memory.h"

#if defined(__x86_64__)
#include <immintrin.h>
#include <wmmintrin.h>
#endif

namespace signedlink {

#if defined(__x86_64__)
namespace {

#define SIGNEDLINK_GHASH_ENTRY __attribute__((target("pclmul,ssse3")))
#include "crypto/ghash_clmul_lanes.h"
#include "crypto/ghash_carryless_body.h"

#undef SIGNEDLINK_GHASH_INLINE
#undef SIGNEDLINK_GHASH_ENTRY

}  // namespace

constexpr GhashImpl kGhashClmul = {"clmul", init, prepare, update, finish};

const GhashImpl* ghash_clmul_impl() {
  // kCpuClmul stands for PCLMULQDQ, CPUID.1:ECX[1], together with SSSE3
  // (pshufb reverses the bytes), CPUID.1:ECX[9].
  return cpu_has(kCpuClmul) ? &kGhashClmul : nullptr;
}

#else

const GhashImpl* ghash_clmul_impl() { return nullptr; }

#endif

}  // namespace signedlink
