// Modified UTF-8 (JNI specification): the encoder of result strings and the
// check that lets most results skip it.
#include "binding/modified_utf8.h"

#include <cstdint>
#include <cstring>

#include "base/fatal.h"
#include "base/memory.h"
#include "base/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace signedlink {
namespace {

// Whether any byte of w is zero.
inline bool has_zero_byte(uint64_t w) {
  return ((w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull) != 0;
}

// Whether a byte of the 8 at p is zero or a four-byte lead (F0 to F7).
inline bool word_is_foreign(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  const uint64_t high_nibbles = (w & 0xF0F0F0F0F0F0F0F0ull) ^ 0xF0F0F0F0F0F0F0F0ull;
  return has_zero_byte(w) || has_zero_byte(high_nibbles);
}

// The words from i to the end, then the bytes after the last whole word.
inline bool words_from(const char* p, size_t len, size_t i) {
  for (; i + 8 <= len; i += 8) {
    if (word_is_foreign(p + i)) return false;
  }
  for (; i < len; ++i) {
    const auto b = static_cast<unsigned char>(p[i]);
    if (b == 0 || b >= 0xF0) return false;
  }
  return true;
}

#if defined(SIGNEDLINK_MODIFIED_UTF8_VECTOR)
// Whether a byte of the 16 at p is zero or at or above F0.
#if defined(__SSE2__)
inline bool lane_is_foreign(const char* p) {
  const __m128i lead = _mm_set1_epi8(static_cast<char>(0xF0));
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // max(v, F0) == v exactly for the bytes at or above F0 (unsigned).
  const __m128i foreign =
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()), _mm_cmpeq_epi8(_mm_max_epu8(v, lead), v));
  return _mm_movemask_epi8(foreign) != 0;
}
#else
inline bool lane_is_foreign(const char* p) {
  const uint8x16_t v = vld1q_u8(reinterpret_cast<const uint8_t*>(p));
  const uint8x16_t foreign = vorrq_u8(vceqq_u8(v, vdupq_n_u8(0)), vcgeq_u8(v, vdupq_n_u8(0xF0)));
  return vmaxvq_u8(foreign) != 0;
}
#endif

// Sixteen bytes at a time, the last block overlapping the one before; a text
// shorter than 16 bytes goes by words.
inline bool own_vector(const char* p, size_t len) {
  if (len < 16) return words_from(p, len, 0);
  for (size_t i = 0;; i += 16) {
    const bool last = i + 16 >= len;
    if (last) i = len - 16;
    if (lane_is_foreign(p + i)) return false;
    if (last) return true;
  }
}
#endif

}  // namespace

bool is_own_modified_utf8(std::string_view s) {
#if defined(SIGNEDLINK_MODIFIED_UTF8_VECTOR)
  return own_vector(s.data(), s.size());
#else
  return words_from(s.data(), s.size(), 0);
#endif
}

namespace modified_utf8_detail {

bool is_own_words(std::string_view s) { return words_from(s.data(), s.size(), 0); }
#if defined(SIGNEDLINK_MODIFIED_UTF8_VECTOR)
bool is_own_vector(std::string_view s) { return own_vector(s.data(), s.size()); }
#endif

}  // namespace modified_utf8_detail

Text modified_utf8_from(std::string_view s) {
  size_t extra = 1;  // the NUL terminator
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8_sequence_len(s, i);
    if (n == 0) fatal_error("modified UTF-8 encoding of a malformed text");
    if (s[i] == '\0') extra += 1;
    if (n == 4) extra += 2;
    i += n;
  }
  Text out;
  out.reserve(checked_size_add(s.size(), extra));
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8_sequence_len(s, i);
    const auto* p = reinterpret_cast<const uint8_t*>(s.data()) + i;
    if (p[0] == 0) {
      out.push_back(static_cast<char>(0xC0));
      out.push_back(static_cast<char>(0x80));
    } else if (n == 4) {
      uint32_t cp = (uint32_t{p[0]} & 0x07) << 18 | (uint32_t{p[1]} & 0x3F) << 12 |
                    (uint32_t{p[2]} & 0x3F) << 6 | (uint32_t{p[3]} & 0x3F);
      cp -= 0x10000;
      const uint32_t units[2] = {0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF)};
      for (uint32_t u : units) {
        out.push_back(static_cast<char>(0xE0 | (u >> 12)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
      }
    } else {
      out.append(std::string_view(s.data() + i, n));
    }
    i += n;
  }
  out.push_back('\0');
  return out;
}

}  // namespace signedlink
