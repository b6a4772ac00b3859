// SHA-256 compression with the x86 SHA extensions (FIPS 180-4, section 6.2.2).
// The processor check lives here: callers ask for the function and get null
// when the processor cannot run it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace signedlink {

using Sha256ShaniBlocksFn = void (*)(uint32_t state[8], const uint8_t* blocks,
                                     size_t num_blocks);

// sha256_shani_blocks returns the SHA-instruction compression function, or
// null when the processor lacks the SHA extensions, SSSE3 or SSE4.1 (or they
// are masked off for testing), and on processors other than x86-64.
[[nodiscard]] Sha256ShaniBlocksFn sha256_shani_blocks();

}  // namespace signedlink
