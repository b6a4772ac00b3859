// The ChaCha20 block function and keystream of RFC 8439 (section 2.3 and 2.4):
// a 256-bit key, a 32-bit block counter and a 96-bit nonce give 64-byte blocks
// of keystream. Only additions, rotations and exclusive-ors of 32-bit words are
// used, so the running time depends on the output length alone, never on the
// key or the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace signedlink {

inline constexpr size_t kChaCha20KeyLen = 32;
inline constexpr size_t kChaCha20NonceLen = 12;
inline constexpr size_t kChaCha20BlockLen = 64;

// chacha20_keystream fills out with the keystream that starts at block counter
// (a final partial block keeps its leading bytes). A stream that would need a
// counter beyond 2^32 - 1 ends the process: no caller asks for one.
void chacha20_keystream(std::span<uint8_t> out, std::span<const uint8_t, kChaCha20KeyLen> key,
                        uint32_t counter, std::span<const uint8_t, kChaCha20NonceLen> nonce);

}  // namespace signedlink
