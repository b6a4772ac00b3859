// The bytes that a JSON string holds as they are: everything but the double
// quote, the backslash and the control characters below 0x20. Both the
// options reader and the claims writer look for the first byte that is not
// plain sixteen bytes at a time (SSE2, which every x86-64 processor has) or
// eight at a time elsewhere, and say on the way whether any byte at or above
// 0x80 was passed, so that UTF-8 is checked only where it can be wrong. Each
// step decides per block of bytes; the block's first stop is then found by
// its position in the mask, so no byte is looked at twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace signedlink {

// JsonPlainRun: the length of the plain prefix, and whether a byte at or
// above 0x80 lies in it.
struct JsonPlainRun {
  size_t len = 0;
  bool has_high = false;
};

// json_plain_run returns the plain prefix of p[0, len).
[[nodiscard]] inline JsonPlainRun json_plain_run(const char* p, size_t len) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below_space = _mm_set1_epi8(0x1F);
  int high = 0;
  for (; i + 16 <= len; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // max(v, 0x1F) == 0x1F exactly for the bytes up to 0x1F (unsigned).
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, below_space), below_space);
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control);
    const auto stops = static_cast<unsigned>(_mm_movemask_epi8(stop));
    const auto highs = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (stops != 0) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(stops));
      high |= static_cast<int>(highs & ((1u << at) - 1));
      return {i + at, high != 0};
    }
    high |= static_cast<int>(highs);
  }
  bool has_high = high != 0;
#else
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  bool has_high = false;
  for (; i + 8 <= len; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    // A byte below 0x20, or equal to '"' or '\\' (each exact as a yes/no for
    // the whole word; the byte itself is then found one at a time).
    const uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
    const uint64_t q = w ^ (kOnes * '"');
    const uint64_t b = w ^ (kOnes * '\\');
    const uint64_t quote = (q - kOnes) & ~q & kHigh;
    const uint64_t backslash = (b - kOnes) & ~b & kHigh;
    if ((below_space | quote | backslash) != 0) break;
    has_high |= (w & kHigh) != 0;
  }
#endif
  for (; i < len; ++i) {
    const auto c = static_cast<uint8_t>(p[i]);
    if (c < 0x20 || c == '"' || c == '\\') break;
    has_high |= c >= 0x80;
  }
  return {i, has_high};
}

// json_plain_prefix_len returns how many leading bytes of p[0, len) are
// plain.
[[nodiscard]] inline size_t json_plain_prefix_len(const char* p, size_t len) {
  return json_plain_run(p, len).len;
}

}  // namespace signedlink
