// Portable SHA-256 compression (FIPS 180-4, section 6.2.2), in plain integer
// code for any processor. It has no branch or memory index that depends on
// the data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace signedlink {

// sha256_blocks_portable runs the compression function over num_blocks
// consecutive 64-byte blocks, updating state (the eight working words).
void sha256_blocks_portable(uint32_t state[8], const uint8_t* blocks, size_t num_blocks);

}  // namespace signedlink
