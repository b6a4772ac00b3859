// Base64url without padding (RFC 4648 section 5). The encoder has an SSSE3
// path (12 bytes to 16 characters per step, the alphabet applied with a
// register shuffle, so still no data-dependent memory index) and the
// portable arithmetic path, which also finishes the tail.
#include "base/base64url.h"

#include "base/cpu_features.h"
#include "base/memory.h"

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

namespace signedlink {
namespace {

// Mask of all ones (as an int) when lo <= c <= hi, for c in 0..255.
inline int in_range(int c, int lo, int hi) { return ((lo - 1 - c) & (c - (hi + 1))) >> 8; }

inline char encode6(unsigned v) {
  int x = static_cast<int>(v);
  int c = x + 'A';
  c += ((25 - x) >> 8) & ('a' - 'A' - 26);    // 26..51 -> 'a'..'z'
  c += ((51 - x) >> 8) & ('0' - 'a' - 26);    // 52..61 -> '0'..'9'
  c += ((61 - x) >> 8) & ('-' - '0' - 10);    // 62 -> '-'
  c += ((62 - x) >> 8) & ('_' - '-' - 1);     // 63 -> '_'
  return static_cast<char>(c);
}

// Returns 0..63, or -1 for a character outside the alphabet.
inline int decode6(unsigned char ch) {
  int c = ch;
  int v = -1;
  v += (c - 'A' + 1) & in_range(c, 'A', 'Z');
  v += (c - 'a' + 26 + 1) & in_range(c, 'a', 'z');
  v += (c - '0' + 52 + 1) & in_range(c, '0', '9');
  v += (62 + 1) & in_range(c, '-', '-');
  v += (63 + 1) & in_range(c, '_', '_');
  return v;
}

}  // namespace

#if defined(__x86_64__)
namespace {
// Encodes the whole 12-byte groups of in that leave 4 more bytes readable (a
// 16-byte load takes each group) and returns how many bytes it consumed.
// Needs SSSE3: CPUID.1:ECX[9].
__attribute__((target("ssse3"))) size_t encode_ssse3(char* out, const uint8_t* in, size_t n) {
  size_t i = 0;
  // Each 32-bit lane gets the bytes b, a, c, b of its group a b c, so that
  // two multiplies move the four 6-bit fields into the four bytes, in
  // output order.
  const __m128i spread = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m128i mask_hi = _mm_set1_epi32(0x0fc0fc00);
  const __m128i mul_hi = _mm_set1_epi32(0x04000040);
  const __m128i mask_lo = _mm_set1_epi32(0x003f03f0);
  const __m128i mul_lo = _mm_set1_epi32(0x01000010);
  // Offsets from a 6-bit value to its character, chosen by the value's range:
  // 0 for 26..51, 1..10 for 52..61, 11 for 62, 12 for 63, 13 for 0..25.
  const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                        '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '-' - 62,
                                        '_' - 63, 'A', 0, 0);
  for (; i + 16 <= n; i += 12) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    v = _mm_shuffle_epi8(v, spread);
    const __m128i hi = _mm_mulhi_epu16(_mm_and_si128(v, mask_hi), mul_hi);
    const __m128i lo = _mm_mullo_epi16(_mm_and_si128(v, mask_lo), mul_lo);
    const __m128i values = _mm_or_si128(hi, lo);
    __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
    const __m128i below26 = _mm_cmpgt_epi8(_mm_set1_epi8(26), values);
    range = _mm_or_si128(range, _mm_and_si128(below26, _mm_set1_epi8(13)));
    const __m128i chars = _mm_add_epi8(values, _mm_shuffle_epi8(offsets, range));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), chars);
    out += 16;
  }
  return i;
}
}  // namespace
#endif

void base64url_encode_to(char* out, std::span<const uint8_t> in) {
  size_t i = 0;
  const size_t n = in.size();
#if defined(__x86_64__)
  if (n != 0 && cpu_has(kCpuSsse3)) {
    i = encode_ssse3(out, in.data(), n);
    out += i / 3 * 4;
    // The last group of up to 15 bytes is encoded from a zero-padded copy:
    // zero bits beyond the end give exactly the unpadded text's characters,
    // of which the first base64url_len(rest) are kept.
    const size_t rest = n - i;
    if (rest != 0) {
      // One step reads 16 bytes and consumes 12, so two steps (28 bytes
      // read) cover the longest rest, 15 bytes, in 32 characters.
      uint8_t padded[32] = {};
      char chars[32];
      for (size_t k = 0; k < rest; ++k) padded[k] = in[i + k];
      (void)encode_ssse3(chars, padded, rest < 12 ? 16 : 28);
      const size_t kept = base64url_len(rest);
      for (size_t k = 0; k < kept; ++k) out[k] = chars[k];
      secure_wipe(padded, sizeof padded);
      secure_wipe(chars, sizeof chars);
    }
    return;
  }
#endif
  for (; i + 3 <= n; i += 3) {
    unsigned w = (unsigned{in[i]} << 16) | (unsigned{in[i + 1]} << 8) | in[i + 2];
    *out++ = encode6(w >> 18);
    *out++ = encode6((w >> 12) & 63);
    *out++ = encode6((w >> 6) & 63);
    *out++ = encode6(w & 63);
  }
  if (n - i == 1) {
    unsigned w = unsigned{in[i]} << 16;
    *out++ = encode6(w >> 18);
    *out++ = encode6((w >> 12) & 63);
  } else if (n - i == 2) {
    unsigned w = (unsigned{in[i]} << 16) | (unsigned{in[i + 1]} << 8);
    *out++ = encode6(w >> 18);
    *out++ = encode6((w >> 12) & 63);
    *out++ = encode6((w >> 6) & 63);
  }
}

void base64url_append(Text& text, std::span<const uint8_t> in) {
  base64url_encode_to(text.append_uninitialized(base64url_len(in.size())), in);
}

bool base64url_decoded_len(size_t* out_len, size_t num_chars) {
  if (num_chars % 4 == 1) return false;
  *out_len = num_chars / 4 * 3 + (num_chars % 4 == 0 ? 0 : num_chars % 4 - 1);
  return true;
}

bool base64url_decode_to(uint8_t* out, std::string_view in) {
  size_t out_len = 0;
  if (!base64url_decoded_len(&out_len, in.size())) return false;
  int bad = 0;
  size_t i = 0;
  const size_t n = in.size();
  auto at = [&](size_t k) {
    int v = decode6(static_cast<unsigned char>(in[k]));
    bad |= v;
    return static_cast<unsigned>(v) & 63u;
  };
  for (; i + 4 <= n; i += 4) {
    unsigned w = (at(i) << 18) | (at(i + 1) << 12) | (at(i + 2) << 6) | at(i + 3);
    *out++ = static_cast<uint8_t>(w >> 16);
    *out++ = static_cast<uint8_t>(w >> 8);
    *out++ = static_cast<uint8_t>(w);
  }
  unsigned unused = 0;
  if (n - i == 2) {
    unsigned w = (at(i) << 18) | (at(i + 1) << 12);
    *out++ = static_cast<uint8_t>(w >> 16);
    unused = w & 0xFFFFu;
  } else if (n - i == 3) {
    unsigned w = (at(i) << 18) | (at(i + 1) << 12) | (at(i + 2) << 6);
    *out++ = static_cast<uint8_t>(w >> 16);
    *out++ = static_cast<uint8_t>(w >> 8);
    unused = w & 0xFFu;
  }
  return bad >= 0 && unused == 0;
}

}  // namespace signedlink
