// The function attributes that let one function use the ARMv8 Cryptographic
// Extension without special flags for the file. GCC spells the extensions
// "+aes" and "+sha2", clang "aes" and "sha2". The instructions are written
// as inline assembly, which every compiler accepts inside such a function
// (some compilers' arm_neon.h offer the intrinsics only when the whole file
// is built for the extension).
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
