// CPUID probe, made once per process on first use. Two threads that probe at
// the same time compute the same value and store it with a relaxed atomic, so
// no lock is needed.
#include "base/cpu_features.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace signedlink {
namespace {

constexpr uint32_t kProbed = 1u << 31;
std::atomic<uint32_t> g_features{0};
std::atomic<uint32_t> g_hidden{0};

uint32_t probe() {
  uint32_t found = 0;
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    if (ecx & (1u << 9)) found |= kCpuSsse3;
    if (ecx & (1u << 19)) found |= kCpuSse41;
    if (ecx & (1u << 1)) found |= kCpuPclmul;
    if (ecx & (1u << 25)) found |= kCpuAesNi;
  }
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
    if (ebx & (1u << 29)) found |= kCpuShaNi;
  }
  // Only XMM registers are used, and every x86-64 operating system saves
  // them, so no XGETBV check is needed.
#endif
  return found | kProbed;
}

}  // namespace

bool cpu_has(uint32_t mask) {
  uint32_t f = g_features.load(std::memory_order_relaxed);
  if (f == 0) {
    f = probe();
    g_features.store(f, std::memory_order_relaxed);
  }
  f &= ~g_hidden.load(std::memory_order_relaxed);
  return (f & mask) == mask;
}

void cpu_features_mask_for_testing(uint32_t hidden) {
  g_hidden.store(hidden, std::memory_order_relaxed);
}

}  // namespace signedlink
