// The AVX2 base64url encoder. Each step loads two 12-byte groups, 12 bytes
// apart, into the two 16-byte halves of a register and encodes both as the
// SSSE3 encoder encodes one (vpshufb and the multiplies work within each
// half). It stops with 16 to 39 bytes left and hands them to the SSSE3
// encoder, which ends the text from inside the input.
#include "base/base64url_avx2.h"

#include "base/base64url_ssse3.h"
#include "base/cpu_features.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace signedlink {

#if defined(__x86_64__)
namespace {

// The 32 characters of eight 3-byte groups, each 32-bit lane laid out as b,
// a, c, b (for the group a b c): the SSSE3 encoder's steps, on both halves.
// Needs AVX2: CPUID.(EAX=7,ECX=0):EBX[5], with the YMM state enabled.
__attribute__((target("avx2"))) inline __m256i encode_lanes(__m256i v) {
  const __m256i hi =
      _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0fc0fc00)), _mm256_set1_epi32(0x04000040));
  const __m256i lo =
      _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003f03f0)), _mm256_set1_epi32(0x01000010));
  const __m256i values = _mm256_or_si256(hi, lo);
  // 0 for 0..25, 1 for 26..51, 2..11 for 52..61, 12 for 62, 13 for 63.
  const __m256i range = _mm256_sub_epi8(_mm256_subs_epu8(values, _mm256_set1_epi8(51)),
                                        _mm256_cmpgt_epi8(values, _mm256_set1_epi8(25)));
  const __m256i offsets = _mm256_broadcastsi128_si256(
      _mm_setr_epi8('A', 'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                    '0' - 52, '0' - 52, '0' - 52, '-' - 62, '_' - 63, 0, 0));
  return _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, range));
}

__attribute__((target("avx2"))) void encode(char* out, std::span<const uint8_t> in) {
  const uint8_t* p = in.data();
  const uint8_t* const end = p + in.size();
  // A step reads 28 bytes; the SSSE3 encoder is left at least 16.
  if (in.size() >= 40) {
    const __m256i spread = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
    const uint8_t* const last = end - 40;  // the last place a step may start
    for (; p <= last; p += 24, out += 32) {
      const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
      const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), encode_lanes(_mm256_shuffle_epi8(v, spread)));
    }
  }
  base64url_ssse3_encode(out, {p, static_cast<size_t>(end - p)});
}

constexpr Base64urlImpl kAvx2 = {"avx2", encode};

}  // namespace

const Base64urlImpl* base64url_avx2_impl() {
  // kCpuWideByteShuffle stands for AVX2 with the YMM state saved by the
  // operating system; the end of each input runs on SSSE3 (kCpuByteShuffle).
  return cpu_has(kCpuWideByteShuffle | kCpuByteShuffle) ? &kAvx2 : nullptr;
}

#else

const Base64urlImpl* base64url_avx2_impl() { return nullptr; }

#endif

}  // namespace signedlink
