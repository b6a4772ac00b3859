// The SSSE3 base64url encoder. Each 12-byte group becomes sixteen 6-bit
// values through one shuffle and two multiplies, and the values become
// characters by adding an offset chosen with a second shuffle on the value's
// range; the last group of up to 15 bytes is encoded from a zero-padded copy.
#include "base/base64url_ssse3.h"

#include "base/cpu_features.h"
#include "base/memory.h"

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

namespace signedlink {

#if defined(__x86_64__) || defined(__i386__)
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


void encode(char* out, std::span<const uint8_t> in) {
  const size_t n = in.size();
  if (n == 0) return;
  const size_t i = encode_ssse3(out, in.data(), n);
  out += i / 3 * 4;
  // Zero bits beyond the end give exactly the unpadded text's characters, of
  // which the first base64url_len(rest) are kept.
  const size_t rest = n - i;
  if (rest != 0) {
    // One step reads 16 bytes and consumes 12, so two steps (28 bytes read)
    // cover the longest rest, 15 bytes, in 32 characters.
    struct {
      uint8_t padded[32];
      char chars[32];
    } tail = {};
    copy_bytes(tail.padded, in.data() + i, rest);
    (void)encode_ssse3(tail.chars, tail.padded, rest < 12 ? 16 : 28);
    copy_bytes(out, tail.chars, base64url_len(rest));
    secure_wipe(&tail, sizeof tail);
  }
}

constexpr Base64urlImpl kSsse3 = {Base64urlPath::kSsse3, encode};

}  // namespace

const Base64urlImpl* base64url_ssse3_impl() {
  // kCpuByteShuffle stands for SSSE3, CPUID.1:ECX[9].
  return cpu_has(kCpuByteShuffle) ? &kSsse3 : nullptr;
}

#else

const Base64urlImpl* base64url_ssse3_impl() { return nullptr; }

#endif

}  // namespace signedlink
