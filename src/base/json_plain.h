// The bytes that a JSON string holds as they are: everything but the double
// quote, the backslash and the control characters below 0x20. Both the
// options reader and the claims writer look for the first byte that is not
// plain sixteen bytes at a time (SSE2, which every x86-64 processor has; eight
// at a time elsewhere), and say on the way whether any byte at or above 0x80
// was passed, so that UTF-8 is checked only where it can be wrong. A short
// text is looked at in two overlapping loads that stay inside it; only a text
// that holds a byte to escape is then walked byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace signedlink {

// JsonPlainRun: the length of the plain prefix, and whether a byte at or
// above 0x80 lies in it.
struct JsonPlainRun {
  size_t len = 0;
  bool has_high = false;
};

namespace json_plain_detail {

inline constexpr uint64_t kOnes = 0x0101010101010101ull;
inline constexpr uint64_t kHigh = 0x8080808080808080ull;

// Whether a byte of w is below 0x20, '"' or '\\': each test is exact as a
// yes or no for the whole word (a borrow only follows a byte that is hit).
inline bool has_stop(uint64_t w) {
  const uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
  const uint64_t q = w ^ (kOnes * '"');
  const uint64_t b = w ^ (kOnes * '\\');
  const uint64_t quote = (q - kOnes) & ~q & kHigh;
  const uint64_t backslash = (b - kOnes) & ~b & kHigh;
  return (below_space | quote | backslash) != 0;
}

inline uint64_t load64(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

inline uint64_t load32(const char* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// The plain prefix found one byte at a time, from i.
inline JsonPlainRun bytewise(const char* p, size_t len, size_t i, bool has_high) {
  for (; i < len; ++i) {
    const auto c = static_cast<uint8_t>(p[i]);
    if (c < 0x20 || c == '"' || c == '\\') break;
    has_high |= c >= 0x80;
  }
  return {i, has_high};
}

#if defined(__SSE2__)
// The stops among the 16 bytes of v, one bit per byte; highs gets the bytes
// at or above 0x80.
inline unsigned stops16(__m128i v, unsigned& highs) {
  const __m128i below_space = _mm_set1_epi8(0x1F);
  // max(v, 0x1F) == 0x1F exactly for the bytes up to 0x1F (unsigned).
  const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, below_space), below_space);
  const __m128i stop = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))), control);
  highs = static_cast<unsigned>(_mm_movemask_epi8(v));
  return static_cast<unsigned>(_mm_movemask_epi8(stop));
}

inline unsigned stops16(const char* p, unsigned& highs) {
  return stops16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), highs);
}
#endif

}  // namespace json_plain_detail

// json_plain_run returns the plain prefix of p[0, len).
[[nodiscard]] inline JsonPlainRun json_plain_run(const char* p, size_t len) {
  using namespace json_plain_detail;
  if (len < 16) {
    // Two overlapping loads cover the text; without a stop in either, all of
    // it is plain.
    uint64_t a = 0, b = 0;
    if (len >= 8) {
      a = load64(p);
      b = load64(p + len - 8);
    } else if (len >= 4) {
      a = load32(p) | (uint64_t{0x20202020} << 32);
      b = load32(p + len - 4) | (uint64_t{0x20202020} << 32);
    } else {
      return bytewise(p, len, 0, false);
    }
#if defined(__SSE2__)
    unsigned highs;
    const __m128i v = _mm_set_epi64x(static_cast<long long>(b), static_cast<long long>(a));
    if (stops16(v, highs) == 0) return {len, highs != 0};
#else
    if (!has_stop(a) && !has_stop(b)) return {len, ((a | b) & kHigh) != 0};
#endif
    return bytewise(p, len, 0, false);
  }
#if defined(__SSE2__)
  unsigned high = 0;
  size_t i = 0;
  for (;; i += 16) {
    // The last block ends at the text's end and may overlap the one before.
    const bool last = i + 16 >= len;
    if (last) i = len - 16;
    unsigned highs;
    const unsigned stops = stops16(p + i, highs);
    if (stops != 0) {
      const auto at = static_cast<unsigned>(__builtin_ctz(stops));
      high |= highs & ((1u << at) - 1);
      return {i + at, high != 0};
    }
    high |= highs;
    if (last) return {len, high != 0};
  }
#else
  bool has_high = false;
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    const uint64_t w = load64(p + i);
    if (has_stop(w)) break;
    has_high |= (w & kHigh) != 0;
  }
  return bytewise(p, len, i, has_high);
#endif
}

// json_plain_run16 is json_plain_run of the 16 bytes at p, in one step.
[[nodiscard, gnu::always_inline]] inline JsonPlainRun json_plain_run16(const char* p) {
  using namespace json_plain_detail;
#if defined(__SSE2__)
  unsigned highs;
  const unsigned stops = stops16(p, highs) | 0x10000u;
  const auto at = static_cast<unsigned>(__builtin_ctz(stops));
  return {at, (highs & ((1u << at) - 1)) != 0};
#else
  return json_plain_run(p, 16);
#endif
}

// json_ascii_run16 returns how many of the 16 bytes at p, from the first,
// are plain and below 0x80 (16 when all are): the short form of a string's
// scan, for the strings of a request, which are nearly always short ASCII.
// A byte at or above 0x80 stops it, so that the caller can leave UTF-8 to
// the full scan.
[[nodiscard, gnu::always_inline]] inline size_t json_ascii_run16(const char* p) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // As signed bytes, the control characters and the bytes at or above 0x80
  // are exactly those below 0x20.
  const __m128i stop = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
      _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
  return static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(_mm_movemask_epi8(stop)) | 0x10000u));
#elif defined(__aarch64__) && defined(__ARM_NEON)
  const uint8x16_t v = vld1q_u8(reinterpret_cast<const uint8_t*>(p));
  const uint8x16_t stop =
      vorrq_u8(vorrq_u8(vceqq_u8(v, vdupq_n_u8('"')), vceqq_u8(v, vdupq_n_u8('\\'))),
               vcltq_s8(vreinterpretq_s8_u8(v), vdupq_n_s8(0x20)));
  // Four bits per byte: the narrowing shift packs the 16 flags into a word.
  const uint64_t bits = vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(stop), 4)), 0);
  return bits == 0 ? 16 : static_cast<size_t>(__builtin_ctzll(bits)) / 4;
#else
  using namespace json_plain_detail;
  // The lowest flagged byte of each test is exact (a borrow only runs past a
  // byte that is hit), so the lowest of all is the first stop.
  const auto stops = [](uint64_t w) {
    const uint64_t q = w ^ (kOnes * '"');
    const uint64_t b = w ^ (kOnes * '\\');
    return (((w - kOnes * 0x20) & ~w) | ((q - kOnes) & ~q) | ((b - kOnes) & ~b) | w) & kHigh;
  };
  const uint64_t head = stops(load64(p));
  if (head != 0) return static_cast<size_t>(__builtin_ctzll(head)) / 8;
  const uint64_t tail = stops(load64(p + 8));
  return tail == 0 ? 16 : 8 + static_cast<size_t>(__builtin_ctzll(tail)) / 8;
#endif
}

// json_plain_prefix_len returns how many leading bytes of p[0, len) are
// plain.
[[nodiscard]] inline size_t json_plain_prefix_len(const char* p, size_t len) {
  return json_plain_run(p, len).len;
}

}  // namespace signedlink
