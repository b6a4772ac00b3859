// The SSSE3 base64url encoder. Each 12-byte group becomes sixteen 6-bit
// values through one shuffle and two multiplies, and the values become
// characters by adding an offset chosen with a second shuffle on the value's
// range. An input of 16 bytes or more is read only in 16-byte loads inside
// it: the groups from its start, then one step on its last 16 bytes that
// encodes the end (the last whole groups and the one or two bytes after
// them) and writes the text's last characters, some of them a second time
// with the same values. A 12-byte input (a link nonce) is one step on exactly
// its bytes; other shorter ones go to the portable encoder.
#include "base/base64url_ssse3.h"

#include <cstring>

#include "base/cpu_features.h"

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
  // The value's range as an index: 0 for 0..25, 1 for 26..51, 2..11 for
  // 52..61, 12 for 62, 13 for 63 (the saturating subtraction counts past 51,
  // and subtracting the all-ones mask of "above 25" adds one).
  const __m128i offsets = _mm_setr_epi8('A', 'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                        '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '-' - 62,
                                        '_' - 63, 0, 0);
  const __m128i range = _mm_sub_epi8(_mm_subs_epu8(values, _mm_set1_epi8(51)),
                                     _mm_cmpgt_epi8(values, _mm_set1_epi8(25)));
  return _mm_add_epi8(values, _mm_shuffle_epi8(offsets, range));
}

// The lane layout of the 12 bytes from the start of a 16-byte load.
constexpr uint8_t kSpread[16] = {1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10};

// The end of an input of 16 bytes or more, by its length mod 3 (r): the
// last 16 bytes hold the last four groups at their end, the fourth one the
// r bytes after the whole groups, padded with zero bits (index 0x80 reads
// as zero); with r = 0 all four are whole. Their characters, 16 when r = 0
// and 13 + r otherwise, end the text. For r = 1 and 2 they are written as
// two 8-byte halves, the first 8 and the last 8 (last8 moves those to the
// front), so nothing is written past the text's end.
struct EndTables {
  uint8_t spread[3][16];
  uint8_t last8[3][16];
};

constexpr EndTables kEnd = [] {
  EndTables t{};
  for (size_t r = 0; r < 3; ++r) {
    const size_t first = r == 0 ? 4 : 7 - r;  // where the four groups start
    for (size_t k = 0; k < 16; ++k) {
      const size_t j = first + kSpread[k];
      t.spread[r][k] = j < 16 ? static_cast<uint8_t>(j) : 0x80;
      t.last8[r][k] = k < 8 ? static_cast<uint8_t>(5 + r + k) : 0x80;
    }
  }
  return t;
}();

__attribute__((target("ssse3"))) inline __m128i load16(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

// Encodes the group of 12 bytes at in into 16 characters at out; 16 bytes
// must be readable at in.
__attribute__((target("ssse3"))) inline void encode_step(char* out, const uint8_t* in, __m128i spread) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), encode_lanes(_mm_shuffle_epi8(load16(in), spread)));
}

// Other short inputs, which a mint never encodes, take the portable encoder
// rather than code of their own here (out of line, so that the other paths
// keep no call).
[[gnu::noinline]] void encode_other_short(char* out, std::span<const uint8_t> in) {
  base64url_paths().software->encode(out, in);
}

}  // namespace

__attribute__((target("ssse3"))) void base64url_ssse3_encode(char* out, std::span<const uint8_t> in) {
  const size_t n = in.size();
  const uint8_t* const src = in.data();
  if (n < 16) {
    if (n == 12) {
      // The link nonce's length: one step on exactly its 12 bytes.
      uint32_t last4 = 0;
      std::memcpy(&last4, src + 8, 4);
      const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)),
                                           _mm_cvtsi32_si128(static_cast<int>(last4)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), encode_lanes(_mm_shuffle_epi8(v, load16(kSpread))));
    } else {
      encode_other_short(out, in);
    }
    return;
  }
  const size_t num_groups = n / 3, r = n - 3 * num_groups;
  // The end step encodes the bytes from end_at on, the last four groups,
  // into the last end_len characters.
  const size_t end_at = n - (r == 0 ? 12 : 9 + r);
  const size_t end_len = r == 0 ? 16 : 13 + r;
  char* const out_end = out + 4 * num_groups + (r == 0 ? 0 : r + 1);
  const __m128i spread = load16(kSpread);
  if (end_at <= 12) {
    // Up to 24 bytes: the first group and the end step cover them all.
    encode_step(out, src, spread);
  } else {
    // Every step whose 16-byte load lies inside the input (p + 12 <
    // end_at), then one more on the 12 bytes just before end_at, if bytes
    // before it are left.
    const uint8_t* p = src;
    char* o = out;
    for (; p + 12 < src + end_at; p += 12, o += 16) encode_step(o, p, spread);
    if (p < src + end_at) encode_step(out_end - end_len - 16, src + end_at - 12, spread);
  }
  const __m128i chars = encode_lanes(_mm_shuffle_epi8(load16(src + n - 16), load16(kEnd.spread[r])));
  if (r == 0) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out_end - 16), chars);
  } else {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out_end - end_len), chars);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out_end - 8), _mm_shuffle_epi8(chars, load16(kEnd.last8[r])));
  }
}

namespace {

constexpr Base64urlImpl kSsse3 = {"ssse3", base64url_ssse3_encode};

}  // namespace

const Base64urlImpl* base64url_ssse3_impl() {
  // kCpuByteShuffle stands for SSSE3, CPUID.1:ECX[9].
  return cpu_has(kCpuByteShuffle) ? &kSsse3 : nullptr;
}

#else

const Base64urlImpl* base64url_ssse3_impl() { return nullptr; }

#endif

}  // namespace signedlink
