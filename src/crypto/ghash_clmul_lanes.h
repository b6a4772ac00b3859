// The lane operations of the carry-less GHASH over SSE2 registers with
// PCLMULQDQ, as ghash_carryless_body.h names them: included inside the
// anonymous namespace of each x86-64 file that runs that GHASH
// (ghash_clmul.cc, and aes_gcm_stitched.cc beside its AES rounds), after
// <immintrin.h>. (No include guard: it is included once per file.)

#define SIGNEDLINK_GHASH_INLINE __attribute__((target("pclmul,ssse3"), always_inline)) inline

using V = __m128i;

SIGNEDLINK_GHASH_INLINE V load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
SIGNEDLINK_GHASH_INLINE V load_aligned(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
SIGNEDLINK_GHASH_INLINE void store(uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
SIGNEDLINK_GHASH_INLINE V byte_reverse(V x) {
  return _mm_shuffle_epi8(x, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}
SIGNEDLINK_GHASH_INLINE V vxor(V a, V b) { return _mm_xor_si128(a, b); }
SIGNEDLINK_GHASH_INLINE V fold(V x) { return _mm_xor_si128(x, _mm_shuffle_epi32(x, 0x4e)); }
SIGNEDLINK_GHASH_INLINE V swap(V x) { return _mm_shuffle_epi32(x, 0x4e); }
SIGNEDLINK_GHASH_INLINE V up8(V x) { return _mm_slli_si128(x, 8); }
SIGNEDLINK_GHASH_INLINE V down8(V x) { return _mm_srli_si128(x, 8); }
SIGNEDLINK_GHASH_INLINE V from_halves(uint64_t low, uint64_t high) {
  return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}
SIGNEDLINK_GHASH_INLINE void in_order(V* a, V* b, V* c) { __asm__ __volatile__("" : "+x"(*a), "+x"(*b), "+x"(*c)); }
SIGNEDLINK_GHASH_INLINE V reduction_constant() { return _mm_set_epi64x(0, static_cast<long long>(0xc200000000000000u)); }
SIGNEDLINK_GHASH_INLINE V mul_low(V a, V b) { return _mm_clmulepi64_si128(a, b, 0x00); }
SIGNEDLINK_GHASH_INLINE V mul_high(V a, V b) { return _mm_clmulepi64_si128(a, b, 0x11); }
