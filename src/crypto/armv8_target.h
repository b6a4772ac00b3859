// How code reaches the ARMv8 Cryptographic Extension (AES, PMULL, SHA-256)
// without building a whole file for it, on both ARM ABIs.
//
// 64-bit ARM: function attributes let one function use the extension. GCC
// spells the extensions "+aes" and "+sha2", clang "aes" and "sha2". The
// instructions are written as inline assembly, which every compiler accepts
// inside such a function (some compilers' arm_neon.h offer the intrinsics only
// when the whole file is built for the extension).
//
// 32-bit ARM (armeabi-v7a, built for ARMv7-A with VFPv3-D16): neither works
// there. arm_neon.h refuses to compile without NEON for the whole file; a
// target attribute does not make clang's assembler accept the extension's
// instructions in inline assembly, nor lets a 128-bit vector pass in or out of
// an asm statement. Building a file with -mfpu=crypto-neon-fp-armv8 would not
// keep NEON inside the guarded functions either: the inline functions of
// shared headers compiled there may be the copies the linker keeps for every
// caller. So each AArch32 kernel is one asm statement that works on memory,
// opened by SIGNEDLINK_A32_CRYPTO_BEGIN (ARMv8-A with the crypto FPU) and
// closed by SIGNEDLINK_A32_CRYPTO_END, which puts the assembler back to what
// the file is built for, so that the object's build attributes still say
// ARMv7-A and its FPU. The kernels use q0-q7 only (d0-d15, present in every
// FPU configuration) and name their clobbers as d registers: a "q" name is
// silently ignored in a build without NEON, where q registers do not exist
// for the compiler, and d8-d15 must be saved by whoever changes them.
#pragma once

#if defined(__aarch64__)
#if defined(__clang__)
#define SIGNEDLINK_ARMV8_AES __attribute__((target("aes")))
#define SIGNEDLINK_ARMV8_SHA2 __attribute__((target("sha2")))
#else
#define SIGNEDLINK_ARMV8_AES __attribute__((target("+aes")))
#define SIGNEDLINK_ARMV8_SHA2 __attribute__((target("+sha2")))
#endif
#endif

#if defined(__arm__)
#if __ARM_ARCH >= 8
#define SIGNEDLINK_A32_BUILD_ARCH "armv8-a"
#else
#define SIGNEDLINK_A32_BUILD_ARCH "armv7-a"
#endif
#if defined(__ARM_NEON) && __ARM_ARCH >= 8
#define SIGNEDLINK_A32_BUILD_FPU "neon-fp-armv8"
#elif defined(__ARM_NEON) && defined(__ARM_FEATURE_FMA)
#define SIGNEDLINK_A32_BUILD_FPU "neon-vfpv4"
#elif defined(__ARM_NEON)
#define SIGNEDLINK_A32_BUILD_FPU "neon"
#else
#define SIGNEDLINK_A32_BUILD_FPU "vfpv3-d16"
#endif
#define SIGNEDLINK_A32_CRYPTO_BEGIN ".arch armv8-a\n\t.fpu crypto-neon-fp-armv8\n\t"
#define SIGNEDLINK_A32_CRYPTO_END \
  "\n\t.arch " SIGNEDLINK_A32_BUILD_ARCH "\n\t.fpu " SIGNEDLINK_A32_BUILD_FPU
#define SIGNEDLINK_A32_NEON_CLOBBERS                                                          \
  "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10", "d11", "d12", "d13", \
      "d14", "d15"
#endif
