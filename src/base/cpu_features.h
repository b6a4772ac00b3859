// The processor features that the hardware code paths need, found out once per
// process on first use and then only read. Each hardware file tests the bits
// it needs through cpu_has; the software paths need none.
#pragma once

#include <cstdint>

namespace signedlink {

enum CpuFeature : uint32_t {
  kCpuSsse3 = 1u << 0,   // CPUID.1:ECX[9]
  kCpuSse41 = 1u << 1,   // CPUID.1:ECX[19]
  kCpuPclmul = 1u << 2,  // CPUID.1:ECX[1]
  kCpuAesNi = 1u << 3,   // CPUID.1:ECX[25]
  kCpuShaNi = 1u << 4,   // CPUID.(EAX=7,ECX=0):EBX[29]
};

// cpu_has reports whether every feature in mask is present (and not masked
// off for testing).
[[nodiscard]] bool cpu_has(uint32_t mask);

// cpu_features_mask_for_testing hides the features in hidden from cpu_has, so
// that tests can force the software paths on any machine. Tests call it
// before the code under test runs; it is not part of the shipped interface.
void cpu_features_mask_for_testing(uint32_t hidden);

}  // namespace signedlink
