// The ChaCha20 block function and keystream of RFC 8439 (section 2.3 and 2.4):
// a 256-bit key, a 32-bit block counter and a 96-bit nonce give 64-byte blocks
// of keystream. Only additions, rotations and exclusive-ors of 32-bit words are
// used, so the running time depends on the output length alone, never on the
// key or the data. The blocks are made several at a time, one state word of
// each block per vector lane, by one of several paths that give the same bytes:
// the one the build always has (SSE2 on x86, NEON on arm64, one block at a
// time in portable code elsewhere) and, where the processor has them, wider
// ones the chooser picks once per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/path_choice.h"

namespace signedlink {

inline constexpr size_t kChaCha20KeyLen = 32;
inline constexpr size_t kChaCha20NonceLen = 12;
inline constexpr size_t kChaCha20BlockLen = 64;

// The most blocks any path makes in one call of its chunk function.
inline constexpr size_t kChaCha20MaxChunkBlocks = 8;

// The function table of one keystream path. chunk writes num_blocks blocks
// of keystream (num_blocks * 64 bytes) to out, block i from the state words
// with the counter state[12] + i (which may wrap; the caller keeps only the
// blocks it needs).
struct ChaCha20Impl {
  const char* name;  // short and lowercase: "sse2", "neon", "portable", "avx512vl"
  size_t num_blocks;
  void (*chunk)(uint8_t* out, const uint32_t state[16]);
};

// chacha20_impl returns the table of the path that chacha20_keystream runs:
// the first wider path the processor has (and the test mask leaves),
// otherwise the build's own. The choice is made once per process, on first
// use.
[[nodiscard]] const ChaCha20Impl* chacha20_impl();

// chacha20_paths returns every keystream path: the build's own first, then
// the wider ones in the chooser's order.
[[nodiscard]] const PathRegistry<ChaCha20Impl>& chacha20_paths();

// chacha20_keystream fills out with the keystream that starts at block counter
// (a final partial block keeps its leading bytes). A stream that would need a
// counter beyond 2^32 - 1 ends the process: no caller asks for one.
void chacha20_keystream(std::span<uint8_t> out, std::span<const uint8_t, kChaCha20KeyLen> key,
                        uint32_t counter, std::span<const uint8_t, kChaCha20NonceLen> nonce);

// chacha20_keystream_on is chacha20_keystream on the given path, whatever the
// chooser picked, for tests and benchmarks that compare paths.
void chacha20_keystream_on(const ChaCha20Impl& path, std::span<uint8_t> out,
                           std::span<const uint8_t, kChaCha20KeyLen> key, uint32_t counter,
                           std::span<const uint8_t, kChaCha20NonceLen> nonce);

}  // namespace signedlink
