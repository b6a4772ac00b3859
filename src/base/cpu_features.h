// The processor features that the hardware code paths need, named by the
// operation they provide, so that a feature bit (and the test mask) means the
// same on every processor. The probe runs once per process on first use, never
// at load time, and folds each path's prerequisites into its bit; a processor
// reports only the features that one of its paths uses. The software paths
// need none.
#pragma once

#include <cstdint>
#include <string_view>

namespace signedlink {

enum CpuFeature : uint32_t {
  // AES rounds in hardware: x86 AES-NI (with SSE4.1 for the counter blocks);
  // ARMv8 AESE/AESMC (AArch64, and AArch32 on 32-bit ARM).
  kCpuAes = 1u << 0,
  // 64-bit carry-less multiply: x86 PCLMULQDQ (with SSSE3 for the byte
  // reversal); ARMv8 PMULL/PMULL2 (AArch64) or VMULL.P64 (AArch32).
  kCpuClmul = 1u << 1,
  // SHA-256 rounds and message schedule: x86 SHA extensions (with SSSE3 and
  // SSE4.1 for the word shuffles); ARMv8 SHA256H/H2/SU0/SU1 (both ARM ABIs).
  kCpuSha256 = 1u << 2,
  // Byte shuffle across a 16-byte register: x86 SSSE3 (pshufb), for the
  // base64url encoder.
  kCpuByteShuffle = 1u << 3,
  // Byte shuffle within each 16-byte half of a 32-byte register: x86-64
  // AVX2 (vpshufb on YMM registers, whose state the operating system saves),
  // for the wider base64url encoder.
  kCpuWideByteShuffle = 1u << 4,
  // Rotate of each 32-bit lane of a 32-byte register, with 32 such
  // registers: x86-64 AVX-512F and AVX-512VL (vprold on YMM registers, whose
  // upper ZMM and opmask state the operating system saves), for ChaCha20.
  kCpuWideRotate = 1u << 7,
};

inline constexpr uint32_t kCpuAllFeatures =
    kCpuAes | kCpuClmul | kCpuSha256 | kCpuByteShuffle | kCpuWideByteShuffle |
    kCpuWideRotate;

// The short names of the features, for tools and test switches.
struct CpuFeatureName {
  CpuFeature feature;
  const char* name;
};
inline constexpr CpuFeatureName kCpuFeatureNames[] = {
    {kCpuAes, "aes"},          {kCpuClmul, "clmul"},
    {kCpuSha256, "sha256"},    {kCpuByteShuffle, "shuffle"},
    {kCpuWideByteShuffle, "wide-shuffle"},
    {kCpuWideRotate, "wide-rotate"}};

// parse_cpu_feature_names reads "all", "" or a comma-separated list of
// names from kCpuFeatureNames into out; false for a name it does not know.
[[nodiscard]] bool parse_cpu_feature_names(uint32_t* out, std::string_view text);

// cpu_has reports whether every feature in mask is present (and not masked
// off for testing).
[[nodiscard]] bool cpu_has(uint32_t mask);

// cpu_features returns the features present and not masked off.
[[nodiscard]] uint32_t cpu_features();

// cpu_features_generation changes whenever the test mask does, so that a
// chooser that cached its choice knows to choose again; it stays 0 in a
// process that never masks.
[[nodiscard]] uint32_t cpu_features_generation();

// cpu_features_hide hides the features in hidden from cpu_has, so that
// tests, benchmarks and `signedlink info --hide-cpu` can force the software
// paths on any machine: every object made afterwards runs the paths the
// remaining features allow. The shipped entry points never call it, and it
// must not race with code that uses the library.
void cpu_features_hide(uint32_t hidden);

}  // namespace signedlink
