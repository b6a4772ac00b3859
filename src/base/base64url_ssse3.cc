// The SSSE3 base64url encoder. Each 12-byte group becomes sixteen 6-bit
// values through one shuffle and two multiplies, and the values become
// characters by adding an offset chosen with a second shuffle on the value's
// range; the last 1 to 15 bytes are taken from the input's last 16 bytes by
// a shuffle chosen by their count (a zero-padded copy for a shorter input).
#include "base/base64url_ssse3.h"

#include "base/cpu_features.h"
#include "base/memory.h"

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

namespace signedlink {

#if defined(__x86_64__) || defined(__i386__)
namespace {

// The sixteen characters of four 3-byte groups, their bytes laid out in each
// 32-bit lane as b, a, c, b (for the group a b c). Needs SSSE3:
// CPUID.1:ECX[9].
__attribute__((target("ssse3"))) inline __m128i encode_lanes(__m128i v) {
  // Two multiplies move the four 6-bit fields of each lane into its four
  // bytes, in output order.
  const __m128i hi = _mm_mulhi_epu16(_mm_and_si128(v, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
  const __m128i lo = _mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
  const __m128i values = _mm_or_si128(hi, lo);
  // Offsets from a 6-bit value to its character, chosen by the value's range:
  // 0 for 26..51, 1..10 for 52..61, 11 for 62, 12 for 63, 13 for 0..25.
  const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                        '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '-' - 62,
                                        '_' - 63, 'A', 0, 0);
  __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
  const __m128i below26 = _mm_cmpgt_epi8(_mm_set1_epi8(26), values);
  range = _mm_or_si128(range, _mm_and_si128(below26, _mm_set1_epi8(13)));
  return _mm_add_epi8(values, _mm_shuffle_epi8(offsets, range));
}

// The lane layout of the 12 bytes from the start of a 16-byte load.
constexpr uint8_t kSpread[16] = {1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10};

// The tail of an input: its last 1 to 15 bytes, which stand at the end of
// one 16-byte register. For each length, the shuffles that lay out its
// first 12 bytes and the 1 to 3 after them as kSpread does, a byte past the
// end reading as zero (index 0x80), so that the characters are exactly the
// unpadded text's.
constexpr auto kTailSpread = [] {
  struct Table {
    uint8_t steps[16][2][16];
  } t{};
  for (size_t rest = 1; rest < 16; ++rest) {
    const size_t base = 16 - rest;
    for (size_t step = 0; step < 2; ++step) {
      for (size_t k = 0; k < 16; ++k) {
        const size_t j = 12 * step + kSpread[k];  // the byte of the tail this lane byte takes
        t.steps[rest][step][k] = j < rest ? static_cast<uint8_t>(base + j) : 0x80;
      }
    }
  }
  return t;
}();

// Encodes the whole 12-byte groups of in that leave 4 more bytes readable (a
// 16-byte load takes each group) and returns how many bytes it consumed.
__attribute__((target("ssse3"))) size_t encode_groups(char* out, const uint8_t* in, size_t n) {
  const __m128i spread = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSpread));
  size_t i = 0;
  for (; i + 16 <= n; i += 12) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), encode_lanes(_mm_shuffle_epi8(v, spread)));
    out += 16;
  }
  return i;
}

// Encodes the last rest (1 to 15) bytes, the end of last16.
__attribute__((target("ssse3"))) void encode_tail(char* out, __m128i last16, size_t rest) {
  const auto* steps = kTailSpread.steps[rest];
  alignas(16) char chars[32];
  _mm_store_si128(reinterpret_cast<__m128i*>(chars),
                  encode_lanes(_mm_shuffle_epi8(last16, _mm_loadu_si128(reinterpret_cast<const __m128i*>(steps[0])))));
  if (rest > 12) {
    _mm_store_si128(reinterpret_cast<__m128i*>(chars + 16),
                    encode_lanes(_mm_shuffle_epi8(last16, _mm_loadu_si128(reinterpret_cast<const __m128i*>(steps[1])))));
  }
  copy_bytes(out, chars, base64url_len(rest));
  secure_wipe(chars, sizeof chars);
}

__attribute__((target("ssse3"))) void encode(char* out, std::span<const uint8_t> in) {
  const size_t n = in.size();
  if (n == 0) return;
  const size_t i = encode_groups(out, in.data(), n);
  out += i / 3 * 4;
  const size_t rest = n - i;
  if (rest == 0) return;
  if (n >= 16) {
    // The last 16 bytes of the input hold the rest at their end.
    encode_tail(out, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.data() + n - 16)), rest);
  } else {
    alignas(16) uint8_t padded[16] = {};
    copy_bytes(padded + 16 - rest, in.data(), rest);
    encode_tail(out, _mm_load_si128(reinterpret_cast<const __m128i*>(padded)), rest);
    secure_wipe(padded, sizeof padded);
  }
}

constexpr Base64urlImpl kSsse3 = {"ssse3", encode};

}  // namespace

const Base64urlImpl* base64url_ssse3_impl() {
  // kCpuByteShuffle stands for SSSE3, CPUID.1:ECX[9].
  return cpu_has(kCpuByteShuffle) ? &kSsse3 : nullptr;
}

#else

const Base64urlImpl* base64url_ssse3_impl() { return nullptr; }

#endif

}  // namespace signedlink
