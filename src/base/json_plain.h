// The bytes that a JSON string holds as they are: everything but the double
// quote, the backslash and the control characters below 0x20. Both the
// options reader and the claims writer look for the first byte that is not
// plain sixteen bytes at a time (SSE2 on x86-64 and x86, NEON on arm64, all
// part of their ABI's baseline; eight at a time elsewhere, and in the tests), and say on the way whether any byte at or above 0x80
// was passed, so that UTF-8 is checked only where it can be wrong. A short
// text is looked at in two overlapping loads that stay inside it; only a text
// that holds a byte to escape is then walked byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define SIGNEDLINK_JSON_PLAIN_VECTOR 1
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define SIGNEDLINK_JSON_PLAIN_VECTOR 1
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

// first_flagged16 returns the index of the first of the 16 bytes at p that
// flags picks, 16 for none. flags maps a word to the high bits of the bytes
// it picks (exact for the lowest of them); the second word is read only when
// the first has none.
template <class Flags>
inline size_t first_flagged16(const char* p, Flags flags) {
  const uint64_t head = flags(load64(p));
  if (head != 0) return static_cast<size_t>(__builtin_ctzll(head)) / 8;
  const uint64_t tail = flags(load64(p + 8));
  return tail == 0 ? 16 : 8 + static_cast<size_t>(__builtin_ctzll(tail)) / 8;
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

// A text of 4 to 15 bytes as two overlapping words that stay inside it (a
// text shorter than 8 bytes padded with spaces, which are plain); false for a
// text shorter than 4 bytes, which is looked at byte by byte.
inline bool short_words(const char* p, size_t len, uint64_t& a, uint64_t& b) {
  if (len >= 8) {
    a = load64(p);
    b = load64(p + len - 8);
  } else if (len >= 4) {
    a = load32(p) | (uint64_t{0x20202020} << 32);
    b = load32(p + len - 4) | (uint64_t{0x20202020} << 32);
  } else {
    return false;
  }
  return true;
}

// run_words: the plain prefix, eight bytes at a time (every processor).
inline JsonPlainRun run_words(const char* p, size_t len) {
  if (len < 16) {
    uint64_t a, b;
    if (!short_words(p, len, a, b)) return bytewise(p, len, 0, false);
    if (!has_stop(a) && !has_stop(b)) return {len, ((a | b) & kHigh) != 0};
    return bytewise(p, len, 0, false);
  }
  bool has_high = false;
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    const uint64_t w = load64(p + i);
    if (has_stop(w)) break;
    has_high |= (w & kHigh) != 0;
  }
  return bytewise(p, len, i, has_high);
}

#if defined(SIGNEDLINK_JSON_PLAIN_VECTOR)
// The vector form, over one 16-byte lane type: SSE2 on x86-64, NEON on
// arm64 (both part of the ABI's baseline, so chosen at compile time). A
// lane's stops and high bytes come as a bit mask of kBitsPerByte bits per
// byte, the first byte lowest.
#if defined(__SSE2__)
using Lane = __m128i;
using Mask = unsigned;
inline constexpr unsigned kBitsPerByte = 1;

inline Lane load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline Lane lane_of(uint64_t a, uint64_t b) {
  return _mm_set_epi64x(static_cast<long long>(b), static_cast<long long>(a));
}
// The stops among the 16 bytes of v; highs gets the bytes at or above 0x80.
inline Mask stops16(Lane v, Mask& highs) {
  const __m128i below_space = _mm_set1_epi8(0x1F);
  // max(v, 0x1F) == 0x1F exactly for the bytes up to 0x1F (unsigned).
  const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, below_space), below_space);
  const __m128i stop = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))), control);
  highs = static_cast<unsigned>(_mm_movemask_epi8(v));
  return static_cast<unsigned>(_mm_movemask_epi8(stop));
}
// A byte mask (each byte 00 or FF) as one bit per byte.
inline Mask byte_flags(Lane m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); }
// The index of the first stop of a 16-byte lane, 16 for none.
inline unsigned first_stop16(Mask stops) { return static_cast<unsigned>(__builtin_ctz(stops | 0x10000u)); }
// The index of the first stop of a lane that has one.
inline unsigned first_stop(Mask stops) { return static_cast<unsigned>(__builtin_ctz(stops)); }
#else
using Lane = uint8x16_t;
using Mask = uint64_t;
inline constexpr unsigned kBitsPerByte = 4;

inline Lane load16(const char* p) { return vld1q_u8(reinterpret_cast<const uint8_t*>(p)); }
inline Lane lane_of(uint64_t a, uint64_t b) { return vcombine_u8(vcreate_u8(a), vcreate_u8(b)); }
// A byte mask (each byte 00 or FF) as four bits per byte.
inline Mask nibble_mask(uint8x16_t m) {
  return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(m), 4)), 0);
}
inline Mask byte_flags(Lane m) { return nibble_mask(m); }
inline Mask stops16(Lane v, Mask& highs) {
  const uint8x16_t control = vcleq_u8(v, vdupq_n_u8(0x1F));
  const uint8x16_t stop =
      vorrq_u8(vorrq_u8(vceqq_u8(v, vdupq_n_u8('"')), vceqq_u8(v, vdupq_n_u8('\\'))), control);
  highs = nibble_mask(vcgeq_u8(v, vdupq_n_u8(0x80)));
  return nibble_mask(stop);
}
inline unsigned first_stop16(Mask stops) {
  return stops == 0 ? 16u : static_cast<unsigned>(__builtin_ctzll(stops)) / kBitsPerByte;
}
inline unsigned first_stop(Mask stops) { return static_cast<unsigned>(__builtin_ctzll(stops)) / kBitsPerByte; }
#endif

// The mask bits of the bytes before index at, for at below 16.
inline Mask bits_before(unsigned at) { return (Mask{1} << (at * kBitsPerByte)) - 1; }

// run_vector: the plain prefix, sixteen bytes at a time. On arm64 it stays
// out of line: inlined into its half-dozen callers, the NEON form would add
// some 1.5 KiB to the object for no measured gain.
#if defined(__aarch64__)
[[gnu::noinline]]
#endif
inline JsonPlainRun run_vector(const char* p, size_t len) {
  if (len < 16) {
    // Two overlapping loads cover the text; without a stop in either, all of
    // it is plain.
    // (The loads are written out here rather than through short_words: that
    // way the compiler loads the first word straight into the lane.)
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
    Mask highs;
    if (stops16(lane_of(a, b), highs) == 0) return {len, highs != 0};
    return bytewise(p, len, 0, false);
  }
  Mask high = 0;
  size_t i = 0;
  for (;; i += 16) {
    // The last block ends at the text's end and may overlap the one before.
    const bool last = i + 16 >= len;
    if (last) i = len - 16;
    Mask highs;
    const Mask stops = stops16(load16(p + i), highs);
    if (stops != 0) {
      const unsigned at = first_stop(stops);
      high |= highs & bits_before(at);
      return {i + at, high != 0};
    }
    high |= highs;
    if (last) return {len, high != 0};
  }
}

// run16_vector: run_vector of the 16 bytes at p, in one step.
inline JsonPlainRun run16_vector(const char* p) {
  Mask highs;
  const unsigned at = first_stop16(stops16(load16(p), highs));
#if defined(__SSE2__)
  return {at, (highs & ((1u << at) - 1)) != 0};  // at is at most 16: the shift stays in range
#else
  return {at, (at == 16 ? highs : highs & bits_before(at)) != 0};
#endif
}
#endif

}  // namespace json_plain_detail

// json_plain_run returns the plain prefix of p[0, len).
[[nodiscard]] inline JsonPlainRun json_plain_run(const char* p, size_t len) {
#if defined(SIGNEDLINK_JSON_PLAIN_VECTOR)
  return json_plain_detail::run_vector(p, len);
#else
  return json_plain_detail::run_words(p, len);
#endif
}

// json_plain_run16 is json_plain_run of the 16 bytes at p, in one step.
[[nodiscard, gnu::always_inline]] inline JsonPlainRun json_plain_run16(const char* p) {
#if defined(SIGNEDLINK_JSON_PLAIN_VECTOR)
  return json_plain_detail::run16_vector(p);
#else
  return json_plain_detail::run_words(p, 16);
#endif
}

// json_ascii_run16 returns how many of the 16 bytes at p, from the first,
// are plain and below 0x80 (16 when all are): the short form of a string's
// scan, for the strings of a request, which are nearly always short ASCII.
// A byte at or above 0x80 stops it, so that the caller can leave UTF-8 to
// the full scan.
[[nodiscard, gnu::always_inline]] inline size_t json_ascii_run16(const char* p) {
  using namespace json_plain_detail;
#if defined(__SSE2__)
  const Lane v = load16(p);
  // As signed bytes, the control characters and the bytes at or above 0x80
  // are exactly those below 0x20.
  const Lane stop = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
      _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
  return first_stop16(byte_flags(stop));
#elif defined(SIGNEDLINK_JSON_PLAIN_VECTOR)
  const Lane v = load16(p);
  const Lane stop = vorrq_u8(vorrq_u8(vceqq_u8(v, vdupq_n_u8('"')), vceqq_u8(v, vdupq_n_u8('\\'))),
                             vcltq_s8(vreinterpretq_s8_u8(v), vdupq_n_s8(0x20)));
  return first_stop16(byte_flags(stop));
#else
  // The lowest flagged byte of each test is exact (a borrow only runs past a
  // byte that is hit), so the lowest of all is the first stop.
  return first_flagged16(p, [](uint64_t w) {
    const uint64_t q = w ^ (kOnes * '"');
    const uint64_t b = w ^ (kOnes * '\\');
    return (((w - kOnes * 0x20) & ~w) | ((q - kOnes) & ~q) | ((b - kOnes) & ~b) | w) & kHigh;
  });
#endif
}

// json_quote_index16 returns the index of the first double quote among the
// 16 bytes at p, 16 when there is none: where a short key ends.
[[nodiscard, gnu::always_inline]] inline size_t json_quote_index16(const char* p) {
  using namespace json_plain_detail;
#if defined(__SSE2__)
  return first_stop16(byte_flags(_mm_cmpeq_epi8(load16(p), _mm_set1_epi8('"'))));
#elif defined(SIGNEDLINK_JSON_PLAIN_VECTOR)
  return first_stop16(byte_flags(vceqq_u8(load16(p), vdupq_n_u8('"'))));
#else
  // The lowest flagged byte of a word is exactly its first quote.
  return first_flagged16(p, [](uint64_t w) {
    const uint64_t q = w ^ (kOnes * '"');
    return (q - kOnes) & ~q & kHigh;
  });
#endif
}

// json_plain_prefix_len returns how many leading bytes of p[0, len) are
// plain.
[[nodiscard]] inline size_t json_plain_prefix_len(const char* p, size_t len) {
  return json_plain_run(p, len).len;
}

}  // namespace signedlink
