// The processor probe, made once per process on first use: CPUID on x86,
// the kernel's hardware capability words on ARM. Two threads that probe at
// the same time compute the same value and store it with a relaxed atomic, so
// no lock is needed.
#include "base/cpu_features.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#elif defined(__aarch64__) || defined(__arm__)
#include <sys/auxv.h>
#endif

namespace signedlink {
namespace {

constexpr uint32_t kProbed = 1u << 31;
std::atomic<uint32_t> g_features{0};
std::atomic<uint32_t> g_hidden{0};
std::atomic<uint32_t> g_generation{0};

uint32_t probe() {
  uint32_t found = 0;
  // The hardware paths are built for x86-64 and both ARM ABIs, and the SSSE3
  // base64url also for 32-bit x86 (whose Android ABI includes SSSE3); a
  // feature whose path is not built here is not reported.
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    const bool ssse3 = (ecx & (1u << 9)) != 0;  // CPUID.1:ECX[9]
    if (ssse3) found |= kCpuByteShuffle;
#if defined(__x86_64__)
    const bool sse41 = (ecx & (1u << 19)) != 0;   // CPUID.1:ECX[19]
    const bool pclmul = (ecx & (1u << 1)) != 0;   // CPUID.1:ECX[1]
    const bool aesni = (ecx & (1u << 25)) != 0;   // CPUID.1:ECX[25]
    // AVX2 needs the operating system to save the YMM registers: XGETBV
    // (present when CPUID.1:ECX[27] OSXSAVE is set) reports XCR0, whose bits
    // 1 and 2 are the XMM and YMM state.
    const bool avx = (ecx & (1u << 28)) != 0;      // CPUID.1:ECX[28]
    const bool osxsave = (ecx & (1u << 27)) != 0;  // CPUID.1:ECX[27]
    bool ymm_saved = false, zmm_saved = false;
    if (avx && osxsave) {
      unsigned xcr0 = 0, xcr0_high = 0;
      __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
      ymm_saved = (xcr0 & 6u) == 6u;
      // Bits 5 to 7: the opmask registers and the upper halves and upper
      // sixteen of the ZMM registers, which AVX-512 code on YMM uses too.
      zmm_saved = ymm_saved && (xcr0 & 0xE0u) == 0xE0u;
    }
    bool sha = false, avx2 = false, avx512vl = false;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
      sha = (ebx & (1u << 29)) != 0;  // CPUID.(EAX=7,ECX=0):EBX[29]
      avx2 = (ebx & (1u << 5)) != 0;  // CPUID.(EAX=7,ECX=0):EBX[5]
      // AVX-512F and AVX-512VL: CPUID.(EAX=7,ECX=0):EBX[16] and EBX[31].
      avx512vl = (ebx & (1u << 16)) != 0 && (ebx & (1u << 31)) != 0;
    }
    if (aesni && sse41) found |= kCpuAes;
    if (pclmul && ssse3) found |= kCpuClmul;
    if (sha && ssse3 && sse41) found |= kCpuSha256;
    if (avx2 && ymm_saved) found |= kCpuWideByteShuffle;
    if (avx2 && avx512vl && zmm_saved) found |= kCpuWideRotate;
#endif
  }
  // The other paths use only XMM registers, and every x86 operating system
  // that runs SSE code saves them, so they need no XGETBV check.
#elif defined(__aarch64__)
  // The kernel's AT_HWCAP bits for the ARMv8 Cryptographic Extension.
  constexpr unsigned long kHwcapAes = 1ul << 3, kHwcapPmull = 1ul << 4, kHwcapSha2 = 1ul << 6;
  const unsigned long hwcap = getauxval(AT_HWCAP);
  if (hwcap & kHwcapAes) found |= kCpuAes;
  if (hwcap & kHwcapPmull) found |= kCpuClmul;
  if (hwcap & kHwcapSha2) found |= kCpuSha256;
#elif defined(__arm__)
  // 32-bit ARM: the same extension in AArch32 state (an ARMv8 core running
  // 32-bit code) is in the kernel's AT_HWCAP2 word. Its instructions work on
  // NEON registers, so AT_HWCAP's NEON bit is required as well (every core
  // with the extension has NEON; an older kernel may still hide it).
  constexpr unsigned long kAtHwcap2 = 26;  // AT_HWCAP2, from Linux 3.11
  constexpr unsigned long kHwcapNeon = 1ul << 12;
  constexpr unsigned long kHwcap2Aes = 1ul << 0, kHwcap2Pmull = 1ul << 1, kHwcap2Sha2 = 1ul << 3;
  if (getauxval(AT_HWCAP) & kHwcapNeon) {
    const unsigned long hwcap2 = getauxval(kAtHwcap2);
    if (hwcap2 & kHwcap2Aes) found |= kCpuAes;
    if (hwcap2 & kHwcap2Pmull) found |= kCpuClmul;
    if (hwcap2 & kHwcap2Sha2) found |= kCpuSha256;
  }
#endif
  return found | kProbed;
}

uint32_t probed_features() {
  uint32_t f = g_features.load(std::memory_order_relaxed);
  if (f == 0) {
    f = probe();
    g_features.store(f, std::memory_order_relaxed);
  }
  return f & ~kProbed;
}

}  // namespace

bool parse_cpu_feature_names(uint32_t* out, std::string_view text) {
  if (text == "all") {
    *out = kCpuAllFeatures;
    return true;
  }
  uint32_t found = 0;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view name = text.substr(0, comma);
    uint32_t bit = 0;
    for (const CpuFeatureName& f : kCpuFeatureNames) {
      if (name == f.name) bit = f.feature;
    }
    if (bit == 0) return false;
    found |= bit;
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  *out = found;
  return true;
}

uint32_t cpu_features() {
  return probed_features() & ~g_hidden.load(std::memory_order_relaxed);
}

bool cpu_has(uint32_t mask) { return (cpu_features() & mask) == mask; }

uint32_t cpu_features_generation() { return g_generation.load(std::memory_order_relaxed); }

void cpu_features_hide(uint32_t hidden) {
  // A load and a store rather than an atomic increment: tests call this
  // from one thread, and a read-modify-write would need the atomics runtime
  // on some processors.
  g_hidden.store(hidden, std::memory_order_relaxed);
  g_generation.store(g_generation.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

}  // namespace signedlink
